// Mailbox rings on a page two processes share: the transport a link with
// no system call per message is built on.
//
// A ring has one producer and one consumer. Its head (the consumer's next
// slot), its tail (the producer's next slot), its doorbell word and its
// sleeping flag lie on cache lines of their own, so the two sides do not
// contend for one line. The indexes run freely (32 bits, wrapping, from 0
// on a new page); slot index % kSlots holds an entry.
//
// Each entry carries its own stamp, index + 1, which the producer writes
// last (release): a consumer that knows which index comes next finds the
// entry by its slot alone, so one cache line moves per message (reading
// the tail first, then the entry, would move two, one after the other).
// The producer still moves the tail after the stamp: a sleeper's last
// look, a full ring and a corrupt ring are judged by the indexes.
//
// Waiting: the consumer spins a short bounded time for an entry, adapted to
// how long entries took to come before (twice that, when it was within the
// longest spin; less after waits that were longer; past its first
// microseconds, when the producer last pushed from the processor it runs
// on, it moves off that processor once, or sleeps at once when it cannot:
// a pair that both spin on one processor stays there, as the scheduler
// keeps a busy task where it runs); it never yields in a loop. Then it raises its sleeping flag,
// looks once more, and sleeps on the doorbell word (a futex). The producer
// rings the doorbell (bumps the word and wakes it) only when the flag is
// up, so a busy pair makes no system call and an idle pair uses no CPU.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace host {

// What an entry is (RingEntry::kind); the link's own numbering.
enum class RingKind : uint32_t {
  kMessage = 1,   // payload, value = endpoint: SEND_MESSAGE
  kDoorbell = 2,  // value = doorbell: RING_DOORBELL
  // Towards the image payload = ticks: ADVANCE_CLOCK on the host's clock;
  // towards the host its answer, payload = the counter afterwards, value =
  // the status.
  kClockStep = 3,
};

// One entry: 32 bytes.
struct RingEntry {
  uint32_t kind = 0;      // what the entry is (the link's own numbering)
  uint32_t sequence = 0;  // its place among all the sender's events
  uint64_t payload = 0;
  uint32_t value = 0;  // endpoint or doorbell
  // The slot's index + 1, written by RingPush (what the caller puts here
  // is not used): the entry is there once this reads the index the
  // consumer expects, + 1.
  uint32_t stamp = 0;
  uint32_t reserved[2] = {};
};
static_assert(sizeof(RingEntry) == 32 && offsetof(RingEntry, payload) == 8 && offsetof(RingEntry, value) == 16 &&
              offsetof(RingEntry, stamp) == 20 && offsetof(RingEntry, reserved) == 24);

struct MailboxRing {
  static constexpr uint32_t kSlots = 32;
  alignas(64) std::atomic<uint32_t> head{0};
  // The consumer's, beside its head: 1 once it no longer reads the ring
  // (it found the ring's indexes corrupt); the producer then sends what
  // it would have put here some other way.
  std::atomic<uint32_t> closed{0};
  alignas(64) std::atomic<uint32_t> tail{0};
  // The producer's, beside its tail: the processor it last pushed from,
  // + 1 (0: not said). A hint only, for a consumer that waits long: one
  // that finds it runs on that same processor moves off it (RingWaiter).
  std::atomic<uint32_t> producer_cpu{0};
  alignas(64) std::atomic<uint32_t> doorbell{0};
  alignas(64) std::atomic<uint32_t> sleeping{0};
  alignas(64) RingEntry entries[kSlots];
};
static_assert(sizeof(MailboxRing) == 256 + 32 * MailboxRing::kSlots);
// The layout docs/host-link.md gives a driver in any language.
static_assert(offsetof(MailboxRing, closed) == 4 && offsetof(MailboxRing, tail) == 64 &&
              offsetof(MailboxRing, producer_cpu) == 68 &&
              offsetof(MailboxRing, doorbell) == 128 && offsetof(MailboxRing, sleeping) == 192 &&
              offsetof(MailboxRing, entries) == 256);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// The shared page: the ring towards the image at offset 0, the ring
// towards the host after it.
struct RingPage {
  MailboxRing to_image;
  MailboxRing to_host;
};
// The memory file that holds it is one page, as the link's docs give it
// to a driver in any language (which maps all of it).
inline constexpr size_t kRingPageBytes = 4096;
static_assert(sizeof(RingPage) <= kRingPageBytes && offsetof(RingPage, to_host) == 1280);

// Producer side. False when the ring is full (nothing written). With
// known_head (the producer's own copy of the consumer's head, 0 for a new
// ring) the head is read from the shared page only when the ring looks
// full by that copy, which is then brought up to date: most pushes leave
// the consumer's cache line alone.
bool RingPush(MailboxRing& ring, const RingEntry& entry, uint32_t* known_head = nullptr);

// What a producer keeps of the ring it fills: the consumer's head as last
// read (RingPush's known_head), and whether it has found the ring closed.
struct RingProducer {
  uint32_t known_head = 0;
  bool closed = false;
};
enum class RingPushed { kPushed, kFull, kClosed };
// RingPush for a producer that honours the consumer's closed word: kClosed
// when the consumer no longer reads the ring (nothing is taken from then
// on: the caller sends the entry some other way), kFull as RingPush.
// The closed word lies on the consumer's head line, which the consumer
// writes with every entry it takes: read for every push it would move that
// line between the processors with every message, both ways. A consumer
// that closes a ring also raises its sleeping word for good (RingClose),
// which the push reads anyway; so closed is read only when the push finds
// sleeping raised or the ring full. A ring found closed is given up
// (producer.closed); the entry just pushed counts as pushed only when the
// consumer had taken it before it closed (its head, which stops where it
// closed, is past the entry).
RingPushed RingPushOpen(MailboxRing& ring, const RingEntry& entry, RingProducer& producer);
// The consumer's side: it no longer reads the ring. Writes closed = 1 and
// then adds 1 to sleeping, for good, so that the producer looks at closed
// after its next push.
void RingClose(MailboxRing& ring);

// Whether the entry of free-running index `index` has been written (its
// stamp reads index + 1; acquire, so the rest of the entry can be read).
// Reads the entry's cache line only.
inline bool RingFilled(const MailboxRing& ring, uint32_t index) {
  uint32_t& stamp = const_cast<uint32_t&>(ring.entries[index % MailboxRing::kSlots].stamp);
  return std::atomic_ref<uint32_t>(stamp).load(std::memory_order_acquire) == index + 1;
}

enum class RingPop { kEntry, kEmpty, kCorrupt };
// Consumer side. kCorrupt when the indexes say more entries than the ring
// holds, or the tail passed a slot whose stamp was never written (the
// other process wrote them wrong): nothing is taken. An entry found by its
// stamp is taken without a look at the tail.
// With look_at_tail false only the stamp is read (kEntry or kEmpty): for a
// consumer's further looks in one pass, after it took an entry. The
// producer's tail store for that entry would make the tail's cache line
// move again only to say the ring is empty; the pass's first look reads it
// (a tail moved without a stamp is seen there).
RingPop RingTake(MailboxRing& ring, RingEntry* entry, bool look_at_tail = true);
bool RingEmpty(const MailboxRing& ring);
// For a consumer that acts on an entry before it lets the producer reuse
// its slot: RingPeek copies the oldest entry out and leaves it in the
// ring (kEmpty, kCorrupt as RingTake); RingDrop then frees its slot.
RingPop RingPeek(const MailboxRing& ring, RingEntry* entry, bool look_at_tail = true);
void RingDrop(MailboxRing& ring);
// Rings the doorbell whether or not the consumer sleeps (to wake it for
// something other than an entry, e.g. to stop).
void RingKick(MailboxRing& ring);
// For a second producer of wake-ups beside the ring's own (the host's
// receive thread, telling its waiting caller a frame came): bumps the
// doorbell word, and wakes every sleeper only when the flag is up.
void RingNudge(MailboxRing& ring);

// The consumer's wait, with its adaptive spin bound. Its longest spin is
// short: a busy pair's other side answers within a few microseconds while
// it runs, or within a clock step's work (an image's step of 1 ms of its
// time takes it some 100 us of host time, answered while the host still
// spins for it: a host that slept for each step would wait, on a machine
// whose processors are all busy, for the wake-up as well, a millisecond
// or more); one that has lost its processor (a loaded machine) is better
// waited for asleep, leaving the processor to the tasks that need it, than
// spun for long (the sleep's wake-up costs 40-130 us then); an idle pair's
// spin shrinks to the shortest after a few waits.
class RingWaiter {
 public:
  static constexpr std::chrono::nanoseconds kMinSpin{2'000};
  static constexpr std::chrono::nanoseconds kMaxSpin{200'000};
  // A spin longer than this moves off its producer's processor, once, when
  // the producer last pushed from it (LeaveProducersProcessor).
  static constexpr std::chrono::nanoseconds kMoveAfter{5'000};
  // A waiter moves off the producer's processor at most this often (each
  // move is two system calls, and on a machine whose tasks outnumber its
  // processors the pair may be put together again).
  static constexpr std::chrono::nanoseconds kMoveEvery{1'000'000};

  // Returns once the ring has an entry (true), or `patience` has passed or
  // the doorbell was kicked with the ring empty (false); spins first (on
  // the next entry's stamp), then sleeps on the doorbell.
  bool Wait(MailboxRing& ring, std::chrono::nanoseconds patience);
  // The same for a consumer that leaves entries in the ring: returns once
  // the entry of index `seen` was written or the tail is no longer `seen`
  // (true), or `patience` has passed (false).
  bool WaitPast(MailboxRing& ring, uint32_t seen, std::chrono::nanoseconds patience);
  // The same, also returning (true) once the doorbell word is no longer
  // `seen_doorbell` (read before the caller last looked for what it waits
  // for): a nudge or kick since then ends the wait, in the spin as in the
  // sleep.
  // Several threads may wait on one ring this way: the sleeping flag
  // counts them.
  bool WaitPastOrRung(MailboxRing& ring, uint32_t seen, uint32_t seen_doorbell, std::chrono::nanoseconds patience);
  std::chrono::nanoseconds spin_bound() const { return spin_; }
  // Process-wide: whether waiters spin before they sleep (true, the
  // default). A process that holds both ends of a link, its host and an
  // image served on a thread of its own (a fuzzer), turns it off: on a
  // loaded machine the spin holds a processor that the other end, in the
  // same process, needs to answer, and the wait sleeps at once.
  static void SetSpin(bool spin) { spin_on_.store(spin, std::memory_order_relaxed); }
  // How often this waiter moved off its producer's processor (found
  // itself on another one after the move).
  uint64_t moves() const { return moves_; }

 private:
  template <typename Moved>
  bool Spin(const MailboxRing& ring, const Moved& moved, std::chrono::steady_clock::time_point start,
            std::chrono::nanoseconds patience);
  void Slept(std::chrono::steady_clock::time_point start, bool came);
  // Once a spin is past kMoveAfter: moves the calling thread off its
  // processor when the ring's producer last pushed from it; true when it
  // is still there (it may not move, or moved less than kMoveEvery ago),
  // so that the spin gives up for the sleep.
  bool LeaveProducersProcessor(const MailboxRing& ring, std::chrono::steady_clock::time_point now);
  static inline std::atomic<bool> spin_on_{true};  // SetSpin
  std::chrono::nanoseconds spin_ = kMinSpin;
  bool keep_bound_ = false;  // the last spin gave up on its producer's processor
  std::chrono::steady_clock::time_point next_move_{};
  uint64_t moves_ = 0;
};

}  // namespace host
