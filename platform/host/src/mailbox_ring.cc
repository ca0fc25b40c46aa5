#include "host/mailbox_ring.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace host {
namespace {

// Shared futexes: the two sides are different processes.
void FutexWake(std::atomic<uint32_t>* word, int count = 1) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

void FutexWait(std::atomic<uint32_t>* word, uint32_t seen, std::chrono::nanoseconds patience) {
  const auto ns = std::max<int64_t>(patience.count(), 0);
  timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, seen, &timeout, nullptr, 0);
}

}  // namespace

namespace {

enum class Put { kFull, kPut, kPutAndRang };

// RingPush's steps; kPutAndRang when it found the sleeping word raised (and
// rang the doorbell).
Put PutEntry(MailboxRing& ring, const RingEntry& entry, uint32_t* known_head) {
  const uint32_t tail = ring.tail.load(std::memory_order_relaxed);
  // A head read before (acquire) still says which slots the consumer is
  // done with: it only moves on.
  if (known_head == nullptr || tail - *known_head >= MailboxRing::kSlots) {
    const uint32_t head = ring.head.load(std::memory_order_acquire);
    if (known_head != nullptr) *known_head = head;
    if (tail - head >= MailboxRing::kSlots) return Put::kFull;
  }
  // The entry's words, then its stamp (release: a consumer that reads the
  // stamp reads the words too), then the tail.
  RingEntry& slot = ring.entries[tail % MailboxRing::kSlots];
  slot.kind = entry.kind;
  slot.sequence = entry.sequence;
  slot.payload = entry.payload;
  slot.value = entry.value;
  slot.reserved[0] = entry.reserved[0];
  slot.reserved[1] = entry.reserved[1];
  std::atomic_ref<uint32_t>(slot.stamp).store(tail + 1, std::memory_order_release);
  // The tail's store and the flag's load are both sequentially consistent,
  // as the sleeper's flag store and its second look are: either the
  // sleeper sees the entry or this side sees the flag.
  ring.tail.store(tail + 1, std::memory_order_seq_cst);
  // The tail's line is this side's own: the hint costs no line move.
  const int cpu = sched_getcpu();
  ring.producer_cpu.store(cpu >= 0 ? static_cast<uint32_t>(cpu) + 1 : 0, std::memory_order_relaxed);
  if (ring.sleeping.load(std::memory_order_seq_cst) == 0) return Put::kPut;
  // Every sleeper: on the image's side the link's ring thread and the
  // core may both sleep on the word.
  ring.doorbell.fetch_add(1, std::memory_order_seq_cst);
  FutexWake(&ring.doorbell, INT32_MAX);
  return Put::kPutAndRang;
}

}  // namespace

bool RingPush(MailboxRing& ring, const RingEntry& entry, uint32_t* known_head) {
  return PutEntry(ring, entry, known_head) != Put::kFull;
}

RingPushed RingPushOpen(MailboxRing& ring, const RingEntry& entry, RingProducer& producer) {
  if (producer.closed) return RingPushed::kClosed;
  const uint32_t index = ring.tail.load(std::memory_order_relaxed);
  const Put put = PutEntry(ring, entry, &producer.known_head);
  if (put == Put::kPut) return RingPushed::kPushed;
  // Sequentially consistent, as the consumer's store of the word and its
  // raise of sleeping after it: a raise this push saw shows the word.
  const bool closed = ring.closed.load(std::memory_order_seq_cst) != 0;
  if (!closed) return put == Put::kFull ? RingPushed::kFull : RingPushed::kPushed;
  producer.closed = true;
  if (put == Put::kFull) return RingPushed::kClosed;
  // The consumer closed after its last head store: a head past the entry
  // says it was taken.
  const uint32_t head = ring.head.load(std::memory_order_acquire);
  return static_cast<int32_t>(head - index) > 0 ? RingPushed::kPushed : RingPushed::kClosed;
}

void RingClose(MailboxRing& ring) {
  ring.closed.store(1, std::memory_order_seq_cst);
  ring.sleeping.fetch_add(1, std::memory_order_seq_cst);
}

namespace {

void CopyOut(const MailboxRing& ring, uint32_t index, RingEntry* entry) {
  const RingEntry& slot = ring.entries[index % MailboxRing::kSlots];
  entry->kind = slot.kind;
  entry->sequence = slot.sequence;
  entry->payload = slot.payload;
  entry->value = slot.value;
  entry->stamp = index + 1;
  entry->reserved[0] = slot.reserved[0];
  entry->reserved[1] = slot.reserved[1];
}

}  // namespace

RingPop RingPeek(const MailboxRing& ring, RingEntry* entry, bool look_at_tail) {
  const uint32_t head = ring.head.load(std::memory_order_relaxed);
  // The common case: the next entry's own stamp says it is there (one
  // cache line, the entry's).
  if (!RingFilled(ring, head)) {
    if (!look_at_tail) return RingPop::kEmpty;
    const uint32_t tail = ring.tail.load(std::memory_order_acquire);
    // One behind: the last entry was taken by its stamp before the
    // producer's tail store (which follows the stamp) was seen. It cannot
    // lag more: the stamp of that entry came after the tail's store before.
    if (tail == head || tail + 1 == head) return RingPop::kEmpty;
    if (tail - head > MailboxRing::kSlots) return RingPop::kCorrupt;
    // The tail moved past the slot: its stamp came before the tail
    // (release, seen by the acquire above), unless the producer never
    // wrote it.
    if (!RingFilled(ring, head)) return RingPop::kCorrupt;
  }
  CopyOut(ring, head, entry);
  return RingPop::kEntry;
}

void RingDrop(MailboxRing& ring) {
  ring.head.store(ring.head.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

RingPop RingTake(MailboxRing& ring, RingEntry* entry, bool look_at_tail) {
  const RingPop got = RingPeek(ring, entry, look_at_tail);
  if (got == RingPop::kEntry) RingDrop(ring);
  return got;
}

bool RingEmpty(const MailboxRing& ring) {
  const uint32_t head = ring.head.load(std::memory_order_relaxed);
  if (RingFilled(ring, head)) return false;
  const uint32_t tail = ring.tail.load(std::memory_order_seq_cst);
  return tail == head || tail + 1 == head;  // one behind: as in RingPeek
}

void RingKick(MailboxRing& ring) {
  ring.doorbell.fetch_add(1, std::memory_order_seq_cst);
  FutexWake(&ring.doorbell);
}

void RingNudge(MailboxRing& ring) {
  // The word's change and the flag's load against the sleeper's flag store
  // and its look at the word: either it sees the change or this side sees
  // the flag.
  ring.doorbell.fetch_add(1, std::memory_order_seq_cst);
  if (ring.sleeping.load(std::memory_order_seq_cst) != 0) FutexWake(&ring.doorbell, INT32_MAX);
}

bool RingWaiter::Wait(MailboxRing& ring, std::chrono::nanoseconds patience) {
  return WaitPast(ring, ring.head.load(std::memory_order_relaxed), patience);
}

namespace {

// Whether the producer went past index `seen`: in the spin by the next
// entry's stamp alone (its line is the only one that moves); in the last
// look before a sleep also by the tail, whose store and the sleeper's
// flag store are the pair that decides who sees whom.
bool Filled(const MailboxRing& ring, uint32_t seen) { return RingFilled(ring, seen); }
bool Passed(const MailboxRing& ring, uint32_t seen) {
  return RingFilled(ring, seen) || ring.tail.load(std::memory_order_seq_cst) != seen;
}

}  // namespace

// Spins up to the adaptive bound for `moved`; true when it came.
template <typename Moved>
bool RingWaiter::Spin(const MailboxRing& ring, const Moved& moved, std::chrono::steady_clock::time_point start,
                      std::chrono::nanoseconds patience) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point spin_end = start + std::min(spin_, patience);
  if (!spin_on_.load(std::memory_order_relaxed)) {
    // One look, then the sleep; the bound stays as it was.
    keep_bound_ = true;
    return moved();
  }
  keep_bound_ = false;
  bool looked = false;
  for (unsigned round = 0;; ++round) {
    if (moved()) {
      // Came while spinning: keep a bound of twice what it took.
      const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
      spin_ = std::clamp(std::max(spin_, 2 * took), kMinSpin, kMaxSpin);
      return true;
    }
    if ((round & 63) == 63) {
      const Clock::time_point now = Clock::now();
      // Past the first few microseconds the other side may be waiting for
      // this processor (both sides on one processor of a loaded machine):
      // the spin moves off it once, or, when it cannot, sleeps at once:
      // the producer runs only once this side gives the processor up. It
      // does not yield in a loop: on a machine with more busy tasks than
      // processors every yield hands the processor to some other task and
      // back, and a long spin of yields starves the tasks beside it; the
      // spin is short and then sleeps. (A bound past kMoveAfter comes to
      // this look even when its end came first.)
      if (!looked && spin_ > kMoveAfter && now - start >= kMoveAfter) {
        looked = true;
        if (LeaveProducersProcessor(ring, now)) {
          // An entry that comes once this side sleeps says nothing of how
          // long a spin would have waited for it: the bound stays.
          keep_bound_ = true;
          return false;
        }
      }
      if (now >= spin_end) break;
    }
  }
  return false;
}

// Two sides that spin on one processor each run only when the other
// gives it up (a round trip of two switches at least, 15-20 us), and the
// scheduler does not part them while neither sleeps: neither is placed
// anew, and a task that has just run counts as cache-hot and is not moved
// by the load balancing. Taking the processor out of the thread's allowed
// set moves it at once; the set is then given back whole, so the
// scheduler may place the thread anywhere it was allowed before.
bool RingWaiter::LeaveProducersProcessor(const MailboxRing& ring, std::chrono::steady_clock::time_point now) {
  const uint32_t producer = ring.producer_cpu.load(std::memory_order_relaxed);
  const int cpu = sched_getcpu();
  if (producer == 0 || cpu < 0 || producer != static_cast<uint32_t>(cpu) + 1) return false;
  if (now < next_move_) return true;
  next_move_ = now + kMoveEvery;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed) ||
      CPU_COUNT(&allowed) < 2) {
    return true;
  }
  cpu_set_t others = allowed;
  CPU_CLR(cpu, &others);
  if (sched_setaffinity(0, sizeof others, &others) != 0) return true;
  const bool moved = sched_getcpu() != cpu;
  sched_setaffinity(0, sizeof allowed, &allowed);
  if (moved) ++moves_;
  return !moved;
}

// After a sleep: an entry that came within the longest spin would have
// been caught by a spin of twice what it took; one that came later (or
// never) makes the next spin shorter.
void RingWaiter::Slept(std::chrono::steady_clock::time_point start, bool came) {
  if (keep_bound_) return;
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  spin_ = came && took < kMaxSpin ? std::clamp(2 * took, kMinSpin, kMaxSpin) : std::max(kMinSpin, spin_ / 2);
}

bool RingWaiter::WaitPastOrRung(MailboxRing& ring, uint32_t seen, uint32_t seen_doorbell,
                                std::chrono::nanoseconds patience) {
  const auto rung = [&] { return ring.doorbell.load(std::memory_order_seq_cst) != seen_doorbell; };
  const auto moved = [&] { return Passed(ring, seen) || rung(); };
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  if (Spin(ring, [&] { return Filled(ring, seen) || rung(); }, start, patience)) return true;
  const Clock::time_point end = start + patience;
  // Several threads of one consumer may wait on the ring: each counts
  // itself in the flag while it may sleep, so one that wakes does not
  // lower it under another that still sleeps.
  ring.sleeping.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    if (moved()) break;
    const Clock::time_point now = Clock::now();
    if (now >= end) break;
    // The image's push rings the doorbell (a new value), so the futex
    // returns at once when anything came since seen_doorbell.
    FutexWait(&ring.doorbell, seen_doorbell, end - now);
  }
  ring.sleeping.fetch_sub(1, std::memory_order_seq_cst);
  const bool came = moved();
  Slept(start, came);
  return came;
}

bool RingWaiter::WaitPast(MailboxRing& ring, uint32_t seen, std::chrono::nanoseconds patience) {
  const auto moved = [&] { return Passed(ring, seen); };
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  if (Spin(ring, [&] { return Filled(ring, seen); }, start, patience)) return true;
  const Clock::time_point end = start + patience;
  ring.sleeping.fetch_add(1, std::memory_order_seq_cst);  // counted, as WaitPastOrRung does
  for (;;) {
    const uint32_t rung = ring.doorbell.load(std::memory_order_seq_cst);
    if (moved()) break;
    const Clock::time_point now = Clock::now();
    if (now >= end) break;
    FutexWait(&ring.doorbell, rung, end - now);
    // A kick (RingKick) ends the wait as an entry does.
    if (moved() || ring.doorbell.load(std::memory_order_seq_cst) != rung) break;
  }
  ring.sleeping.fetch_sub(1, std::memory_order_seq_cst);
  const bool came = moved();
  Slept(start, came);
  return came;
}

}  // namespace host
