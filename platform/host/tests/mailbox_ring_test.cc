#include "host/mailbox_ring.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace host {
namespace {

RingEntry Entry(uint32_t sequence) {
  RingEntry e;
  e.kind = 1;
  e.sequence = sequence;
  e.payload = 0x1000 + sequence;
  e.value = sequence % 7;
  return e;
}

// Entries come out in order, across the indexes' wrap, and a full ring
// refuses the next one without overwriting the oldest; slots the consumer
// frees take entries again. The same for a producer that keeps its own copy
// of the head (it reads the consumer's only when the ring looks full).
TEST(MailboxRing, EntriesComeOutInOrderAndAFullRingRefuses) {
  for (const bool own_head : {false, true}) {
    SCOPED_TRACE(own_head ? "the producer's own copy of the head" : "the head read on every push");
    auto ring = std::make_unique<MailboxRing>();
    ring->head.store(UINT32_MAX - 5);
    ring->tail.store(UINT32_MAX - 5);
    uint32_t known_head = 0;
    uint32_t* const known = own_head ? &known_head : nullptr;
    for (uint32_t i = 0; i < MailboxRing::kSlots; ++i) ASSERT_TRUE(RingPush(*ring, Entry(i), known));
    EXPECT_FALSE(RingPush(*ring, Entry(99), known));
    RingEntry e;
    for (uint32_t i = 0; i < 5; ++i) {
      ASSERT_EQ(RingTake(*ring, &e), RingPop::kEntry);
      EXPECT_EQ(e.sequence, i);
    }
    for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(RingPush(*ring, Entry(MailboxRing::kSlots + i), known));
    EXPECT_FALSE(RingPush(*ring, Entry(99), known));
    for (uint32_t i = 5; i < MailboxRing::kSlots + 5; ++i) {
      ASSERT_EQ(RingTake(*ring, &e), RingPop::kEntry);
      EXPECT_EQ(e.sequence, i);
      EXPECT_EQ(e.payload, 0x1000u + i);
    }
    EXPECT_EQ(RingTake(*ring, &e), RingPop::kEmpty);
    EXPECT_TRUE(RingEmpty(*ring));
  }
}

// Indexes the other process wrote wrong (a tail more than a ring ahead, or
// more than one behind the head, or one moved past a slot whose stamp it
// never wrote, as a producer that does not stamp its entries does) take
// nothing.
TEST(MailboxRing, CorruptIndexesTakeNothing) {
  auto ring = std::make_unique<MailboxRing>();
  RingEntry e;
  for (uint32_t tail : {MailboxRing::kSlots + 1, UINT32_MAX - 1, 1u, MailboxRing::kSlots}) {
    ring->head.store(0);
    ring->tail.store(tail);
    EXPECT_EQ(RingTake(*ring, &e), RingPop::kCorrupt) << tail;
    // A further look in a pass reads the stamp alone: nothing there.
    EXPECT_EQ(RingTake(*ring, &e, /*look_at_tail=*/false), RingPop::kEmpty) << tail;
    EXPECT_EQ(ring->head.load(), 0u);
  }
}

// The consumer finds an entry by its stamp alone, before the tail moved;
// the push writes the stamp itself (what the caller put there is not
// used), and a stamp left from the slot's last lap is no entry.
TEST(MailboxRing, AnEntryIsFoundByItsOwnStamp) {
  auto ring = std::make_unique<MailboxRing>();
  RingEntry pushed = Entry(3);
  pushed.stamp = 77;
  ASSERT_TRUE(RingPush(*ring, pushed));
  EXPECT_EQ(ring->entries[0].stamp, 1u);

  ring->tail.store(0);  // as if the producer's tail store was not seen yet
  RingWaiter waiter;
  EXPECT_TRUE(waiter.WaitPast(*ring, 0, std::chrono::seconds(10)));
  RingEntry e;
  ASSERT_EQ(RingTake(*ring, &e), RingPop::kEntry);
  EXPECT_EQ(e.sequence, 3u);
  EXPECT_EQ(e.payload, 0x1003u);
  EXPECT_EQ(e.stamp, 1u);
  // The tail one behind the head is that store still on its way: the ring
  // is empty, not corrupt.
  EXPECT_EQ(RingTake(*ring, &e), RingPop::kEmpty);
  EXPECT_TRUE(RingEmpty(*ring));
  ring->tail.store(1);

  // Index 1 + kSlots lands in slot 1, whose stamp of index 1 is stale.
  ring->entries[1].stamp = 2;
  ring->head.store(1 + MailboxRing::kSlots);
  ring->tail.store(1 + MailboxRing::kSlots);
  EXPECT_FALSE(RingFilled(*ring, 1 + MailboxRing::kSlots));
  EXPECT_EQ(RingTake(*ring, &e), RingPop::kEmpty);
  EXPECT_FALSE(waiter.WaitPast(*ring, 1 + MailboxRing::kSlots, std::chrono::microseconds(100)));
}

// A producer that honours the closed word (RingPushOpen) reads it only
// where its push finds the sleeping word raised or the ring full. A
// consumer that closes raises sleeping for good (RingClose): the first push
// after it finds the ring closed, counts the entry as not pushed (the
// consumer never takes it) and pushes nothing more there. A consumer that
// only writes the word is found out once the ring looks full.
TEST(MailboxRing, APushHonoursTheConsumersClose) {
  struct Case {
    const char* name;
    void (*before)(MailboxRing&);  // what the consumer did first
    uint32_t entries_before;       // pushed before the push looked at
    RingPushed pushed;
    bool closed;
  };
  const Case cases[] = {
      {"open", [](MailboxRing&) {}, 0, RingPushed::kPushed, false},
      {"open, its consumer asleep", [](MailboxRing& r) { r.sleeping.store(1); }, 0, RingPushed::kPushed, false},
      {"open and full", [](MailboxRing&) {}, MailboxRing::kSlots, RingPushed::kFull, false},
      {"closed", [](MailboxRing& r) { RingClose(r); }, 0, RingPushed::kClosed, true},
      {"closed and full", [](MailboxRing& r) { RingClose(r); }, MailboxRing::kSlots, RingPushed::kClosed, true},
      {"closed by the word alone, not full", [](MailboxRing& r) { r.closed.store(1); }, 3, RingPushed::kPushed,
       false},
      {"closed by the word alone, full", [](MailboxRing& r) { r.closed.store(1); }, MailboxRing::kSlots,
       RingPushed::kClosed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ring = std::make_unique<MailboxRing>();
    RingProducer producer;
    for (uint32_t i = 0; i < c.entries_before; ++i) ASSERT_TRUE(RingPush(*ring, Entry(i), &producer.known_head));
    c.before(*ring);
    EXPECT_EQ(RingPushOpen(*ring, Entry(100), producer), c.pushed);
    EXPECT_EQ(producer.closed, c.closed);
    EXPECT_EQ(ring->head.load(), 0u);  // nothing taken meanwhile
    if (!c.closed) continue;
    // Given up: the next push writes nothing there.
    const uint32_t tail = ring->tail.load();
    EXPECT_EQ(RingPushOpen(*ring, Entry(101), producer), RingPushed::kClosed);
    EXPECT_EQ(ring->tail.load(), tail);
  }
}

// A consumer that closed after it had taken the entry just pushed (its
// head is past it): the entry counts as pushed; the ring is given up.
TEST(MailboxRing, AnEntryTakenBeforeTheCloseCountsAsPushed) {
  auto ring = std::make_unique<MailboxRing>();
  RingProducer producer;
  std::thread consumer([&] {
    RingWaiter waiter;
    RingEntry e;
    ASSERT_TRUE(waiter.Wait(*ring, std::chrono::seconds(10)));
    ASSERT_EQ(RingTake(*ring, &e), RingPop::kEntry);
    RingClose(*ring);
  });
  // The consumer sleeps first, so the push finds sleeping raised and
  // rings; the close may come before or after the push looks at the word.
  while (ring->sleeping.load() == 0) std::this_thread::yield();
  const RingPushed first = RingPushOpen(*ring, Entry(1), producer);
  consumer.join();
  EXPECT_EQ(first, RingPushed::kPushed);
  EXPECT_EQ(ring->head.load(), 1u);
  EXPECT_EQ(RingPushOpen(*ring, Entry(2), producer), RingPushed::kClosed);
  EXPECT_TRUE(producer.closed);
}

// Waiters told not to spin (a process holding both ends of a link): an
// entry already there is taken without sleeping; one that comes later
// wakes the waiter from its sleep by the doorbell, as a kick ends a wait
// that nothing came to; the spin bound stays where it was.
TEST(MailboxRing, AWaiterThatDoesNotSpinSleepsAndIsWoken) {
  struct SpinBack {
    ~SpinBack() { RingWaiter::SetSpin(true); }
  } spin_back;
  RingWaiter::SetSpin(false);
  auto ring = std::make_unique<MailboxRing>();
  RingWaiter waiter;
  ASSERT_TRUE(RingPush(*ring, Entry(1)));
  const uint32_t rung = ring->doorbell.load();
  EXPECT_TRUE(waiter.Wait(*ring, std::chrono::seconds(10)));
  EXPECT_EQ(ring->doorbell.load(), rung);
  RingEntry e;
  ASSERT_EQ(RingTake(*ring, &e), RingPop::kEntry);

  for (const bool kick : {false, true}) {
    SCOPED_TRACE(kick ? "kicked" : "an entry");
    bool woke = !kick;
    std::thread consumer([&] { woke = waiter.Wait(*ring, std::chrono::seconds(10)); });
    while (ring->sleeping.load() == 0) std::this_thread::yield();
    if (kick) {
      RingKick(*ring);
    } else {
      ASSERT_TRUE(RingPush(*ring, Entry(2)));
    }
    consumer.join();
    EXPECT_EQ(woke, !kick);
    EXPECT_EQ(ring->sleeping.load(), 0u);
    EXPECT_EQ(waiter.spin_bound(), RingWaiter::kMinSpin);
    if (!kick) {
      ASSERT_EQ(RingTake(*ring, &e), RingPop::kEntry);
      EXPECT_EQ(e.sequence, 2u);
    }
  }
}

// A consumer that has gone to sleep is woken by the producer's doorbell;
// one that finds an entry does not sleep and leaves the flag down.
TEST(MailboxRing, ASleepingConsumerIsWokenByTheDoorbell) {
  auto ring = std::make_unique<MailboxRing>();
  RingWaiter waiter;
  bool woke = false;
  std::thread consumer([&] { woke = waiter.Wait(*ring, std::chrono::seconds(10)); });
  while (ring->sleeping.load() == 0) std::this_thread::yield();
  const uint32_t rung = ring->doorbell.load();
  ASSERT_TRUE(RingPush(*ring, Entry(1)));
  consumer.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(ring->doorbell.load(), rung + 1);
  EXPECT_EQ(ring->sleeping.load(), 0u);
  // Woken within the longest spin: the next spin is twice what it took.
  EXPECT_GE(waiter.spin_bound(), RingWaiter::kMinSpin);
  EXPECT_LE(waiter.spin_bound(), RingWaiter::kMaxSpin);

  // Not asleep: no doorbell.
  ASSERT_TRUE(RingPush(*ring, Entry(2)));
  EXPECT_EQ(ring->doorbell.load(), rung + 1);
  EXPECT_TRUE(waiter.Wait(*ring, std::chrono::seconds(10)));
  RingEntry e;
  EXPECT_EQ(RingTake(*ring, &e), RingPop::kEntry);
  EXPECT_EQ(e.sequence, 1u);
  EXPECT_EQ(RingTake(*ring, &e), RingPop::kEntry);

  // A wait nothing ends makes the next spin shorter (by half), down to
  // the least: ten such waits take the longest spin there. The pushes
  // above came from this thread's processor; with no producer processor
  // recorded no spin looks to move off it (a look that finds the thread
  // back on it keeps the bound, as the scheduler may decide under load).
  ring->producer_cpu.store(0);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(waiter.Wait(*ring, std::chrono::microseconds(100)));
  EXPECT_EQ(waiter.spin_bound(), RingWaiter::kMinSpin);
}


// The calling thread's allowed processors, and a set of some of them.
std::vector<int> AllowedProcessors() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

bool Allow(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// A waiter whose spin bound has grown past the point where it moves: an
// entry another thread pushes after a while ends its sleep, so its next
// spin is twice that long. A wake that took longer than the longest spin
// (the pushing thread not run for 50 us on a loaded machine) halves the
// bound instead: the waiter sleeps again until one grows it. One pushing
// thread for every try, so that its start is not part of the wait.
void GrowSpin(MailboxRing& ring, RingWaiter& waiter) {
  std::atomic<int> asked{0}, pushed{0};
  std::thread producer([&] {
    for (int n = 1;; ++n) {
      int want;
      while ((want = asked.load()) >= 0 && want < n) std::this_thread::yield();
      if (want < 0) return;
      while (ring.sleeping.load() == 0) std::this_thread::yield();
      RingPush(ring, Entry(1));
      pushed.store(n);
    }
  });
  for (int attempt = 1; attempt <= 500 && waiter.spin_bound() <= RingWaiter::kMoveAfter; ++attempt) {
    asked.store(attempt);
    EXPECT_TRUE(waiter.Wait(ring, std::chrono::seconds(10)));
    while (pushed.load() < attempt) std::this_thread::yield();
    RingEntry e;
    EXPECT_EQ(RingTake(ring, &e), RingPop::kEntry);
  }
  asked.store(-1);
  producer.join();
}

// Each push says which processor its producer ran on (+ 1). A consumer
// whose spin comes past kMoveAfter moves off its processor when the producer
// last pushed from it (two sides spinning on one processor each run only
// when the other yields), and is then allowed every processor it was
// before; a producer on another processor, one that said nothing, or a
// consumer allowed only that processor, leave it where it is.
TEST(MailboxRing, AWaiterMovesOffTheProcessorItsProducerPushedFrom) {
  const std::vector<int> allowed = AllowedProcessors();
  if (allowed.size() < 2) GTEST_SKIP() << "one processor";
  const std::vector<int> pair = {allowed[0], allowed[1]};
  std::thread consumer([&] {
    auto ring = std::make_unique<MailboxRing>();
    ASSERT_TRUE(Allow({pair[0]}));
    ASSERT_TRUE(RingPush(*ring, Entry(0)));
    EXPECT_EQ(ring->producer_cpu.load(), static_cast<uint32_t>(pair[0]) + 1);
    RingEntry e;
    ASSERT_EQ(RingTake(*ring, &e), RingPop::kEntry);

    RingWaiter waiter;
    GrowSpin(*ring, waiter);
    ASSERT_GT(waiter.spin_bound(), RingWaiter::kMoveAfter);
    enum class Hint { kSame, kOther, kNone };
    struct Case {
      const char* what;
      std::vector<int> cpus;  // allowed while it waits
      Hint hint;              // where the producer said it pushed from
    };
    const Case cases[] = {
        {"the producer on the consumer's processor", pair, Hint::kSame},
        {"the producer on another processor", pair, Hint::kOther},
        {"the producer said nothing", pair, Hint::kNone},
        {"only the producer's processor allowed", {pair[0]}, Hint::kSame},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const bool expect_move = c.hint == Hint::kSame && c.cpus.size() > 1;
      const uint64_t before = waiter.moves();
      // The scheduler may move the thread between the hint and the look
      // (seldom): a few tries.
      for (int attempt = 0; attempt < 5 && waiter.moves() == before; ++attempt) {
        ASSERT_TRUE(Allow({pair[0]}));
        ASSERT_TRUE(Allow(c.cpus));
        const int cpu = sched_getcpu();
        const int other = cpu == pair[0] ? pair[1] : pair[0];
        ring->producer_cpu.store(c.hint == Hint::kSame ? cpu + 1 : c.hint == Hint::kOther ? other + 1 : 0);
        EXPECT_FALSE(waiter.Wait(*ring, std::chrono::milliseconds(2)));
        GrowSpin(*ring, waiter);  // a wait nothing ends halves the bound
        if (!expect_move) break;
        // Past the least time between two moves.
        std::this_thread::sleep_for(RingWaiter::kMoveEvery);
      }
      EXPECT_EQ(waiter.moves() != before, expect_move);
      const std::vector<int> now = AllowedProcessors();
      EXPECT_EQ(now, c.cpus);
    }
  });
  consumer.join();
}

// A waiter kept on the processor its producer last pushed from (allowed
// no other) cannot be answered while it spins: past kMoveAfter it sleeps
// at once, not for the rest of its grown spin, and the wait's length
// leaves its bound as it was.
TEST(MailboxRing, AWaiterThatCannotLeaveItsProducersProcessorSleepsAtOnce) {
  const std::vector<int> allowed = AllowedProcessors();
  if (allowed.size() < 2) GTEST_SKIP() << "one processor";
  std::thread consumer([&] {
    auto ring = std::make_unique<MailboxRing>();
    RingWaiter waiter;
    GrowSpin(*ring, waiter);
    ASSERT_GT(waiter.spin_bound(), RingWaiter::kMoveAfter);
    ASSERT_TRUE(Allow({allowed[0]}));
    const auto bound = waiter.spin_bound();
    for (int round = 0; round < 3; ++round) {
      ring->producer_cpu.store(static_cast<uint32_t>(sched_getcpu()) + 1);
      timespec before{}, after{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
      EXPECT_FALSE(waiter.Wait(*ring, RingWaiter::kMaxSpin * 20));
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
      EXPECT_EQ(waiter.spin_bound(), bound);
      EXPECT_EQ(waiter.moves(), 0u);
      // Its CPU over the wait: the first microseconds' spin, not the
      // whole wait.
      const int64_t cpu_ns = (after.tv_sec - before.tv_sec) * 1'000'000'000 + (after.tv_nsec - before.tv_nsec);
      EXPECT_LT(cpu_ns, std::chrono::nanoseconds(RingWaiter::kMaxSpin * 10).count());
    }
    ASSERT_TRUE(Allow(allowed));
  });
  consumer.join();
}

}  // namespace
}  // namespace host
