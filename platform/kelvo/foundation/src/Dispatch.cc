/*
 * Runs queues, timers and semaphores from one scheduler over a simulated clock, which moves when
 * timed entries fire or when a run or wait reaches its end. Ready blocks of all queues share one
 * list; delayed blocks and timers sit in a map ordered by due time and, once due, put a block on
 * their queue. Queued work starts only while a caller runs the scheduler or waits on a semaphore,
 * whereas sync calls its block at once.
 */
#include "kelvo/foundation/Dispatch.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>

#include "kelvo/foundation/Runtime.h"

namespace kelvo {

static constexpr double kDefaultWallClockBase = 1767225600.0;  // 2026-01-01T00:00:00Z
// Floor for repeating timers. With an interval of zero, each fire would rearm for the same instant
// and the clock could never get past it.
static constexpr Duration kMinRepeatInterval = std::chrono::microseconds(100);
static constexpr size_t kRunawayLimit = 10'000'000;

// The single scheduler behind every queue and timer of the process.
class Scheduler {
 public:
  static Scheduler& shared() {
    static Scheduler scheduler;
    return scheduler;
  }

  void enqueue(DispatchQueueRef queue, Block block) { ready_.push_back({std::move(queue), std::move(block)}); }

  // Runs the first block whose queue is neither suspended nor busy.
  bool runOne() {
    for (auto it = ready_.begin(); it != ready_.end(); ++it) {
      // Skipped items keep their place, so blocks of one queue start in the order they were
      // queued. The busy check matters when a block waits on a semaphore: other queues go on, but
      // its own queue starts nothing until it returns.
      if (it->queue->suspended() || it->queue->running_) continue;
      // The item leaves the list before it runs, because the block may queue more work and that
      // would invalidate the iterator.
      Item item = std::move(*it);
      ready_.erase(it);
      runAs(*item.queue, item.block);
      return true;
    }
    return false;
  }

  void runAs(DispatchQueue& queue, const Block& block) {
    DispatchQueue* outer = current_;
    // Saves the old state because calls nest: a sync on a queue that is already running must leave
    // it marked as running afterwards.
    bool wasRunning = queue.running_;
    current_ = &queue;
    queue.running_ = true;
    block();
    queue.running_ = wasRunning;
    current_ = outer;
  }

  // Idle means that no block can start, not that the list is empty: blocks of suspended queues
  // stay in it. The count includes blocks queued by other blocks during the run.
  size_t runUntilIdle() {
    size_t n = 0;
    while (runOne()) {
      if (++n > kRunawayLimit) {
        std::fprintf(stderr, "kelvo: a queue keeps queueing work; giving up after %zu blocks\n", n);
        std::abort();
      }
    }
    return n;
  }

  // Schedules `fire` at absolute time `due`; returns its key.
  using Key = std::pair<Duration, uint64_t>;
  Key schedule(Duration due, Block fire, TimerRef timer = nullptr) {
    // The sequence number makes keys unique and breaks ties: of two entries due at the same time,
    // the one scheduled first fires first.
    Key key{due, nextSeq_++};
    timed_.emplace(key, Timed{std::move(fire), std::move(timer)});
    return key;
  }
  void unschedule(const Key& key) { timed_.erase(key); }

  // Fires the earliest timed entry if it is due at or before `limit`.
  bool fireNext(Duration limit) {
    auto it = timed_.begin();
    if (it == timed_.end() || it->first.first > limit) return false;
    // An entry that is already overdue fires at the current time instead of turning the clock
    // back.
    if (it->first.first > now_) now_ = it->first.first;
    // Moved out and erased first, since firing may add or remove timed entries, as a repeating
    // timer does when it rearms.
    Block fire = std::move(it->second.fire);
    timed_.erase(it);
    fire();
    return true;
  }

  void runUntil(Duration end) {
    while (true) {
      // Drains the ready blocks before each timed entry, so work released by one entry runs at
      // that entry's time and not at a later one.
      runUntilIdle();
      if (!fireNext(end)) break;
    }
    if (end > now_) now_ = end;
  }

  bool wait(long& value, Duration timeout) {
    // Compares against the room left before kForever, because adding first could overflow. A sum
    // that would pass kForever becomes kForever.
    Duration deadline = timeout == kForever || timeout > kForever - now_ ? kForever : now_ + timeout;
    // Waiting drives the scheduler itself, since the signal has to come from other work. Ready
    // blocks go first, then timed entries up to the deadline. When neither is left the wait fails,
    // so even an endless wait returns false once nothing can run.
    while (value <= 0) {
      if (runOne()) continue;
      if (fireNext(deadline)) continue;
      if (deadline != kForever) now_ = deadline;
      return false;
    }
    --value;
    return true;
  }

  void reset() {
    ready_.clear();
    // Timers still held by their owners must not fire again.
    auto timed = std::move(timed_);
    timed_.clear();
    for (auto& [key, entry] : timed)
      if (entry.timer) entry.timer->invalidate();
    // These two queues live as long as the process, so their state has to be put back by hand.
    for (auto* q : {DispatchQueue::main().get(), DispatchQueue::global().get()}) {
      q->suspendCount_ = 0;
      q->running_ = false;
      q->priority_ = 0;
    }
    current_ = nullptr;
    now_ = Duration{0};
    wallBase_ = kDefaultWallClockBase;
  }

  size_t pendingBlocks() const { return ready_.size(); }
  size_t pendingTimed() const { return timed_.size(); }
  size_t pendingOn(const DispatchQueue* q) const {
    size_t n = 0;
    for (const auto& item : ready_) n += item.queue.get() == q;
    return n;
  }

  Duration now_{0};
  double wallBase_ = kDefaultWallClockBase;
  DispatchQueue* current_ = nullptr;

 private:
  struct Item {
    DispatchQueueRef queue;
    Block block;
  };
  std::deque<Item> ready_;
  struct Timed {
    Block fire;
    TimerRef timer;  // the timer this entry fires, if any
  };
  std::map<Key, Timed> timed_;
  uint64_t nextSeq_ = 0;
};

Duration Seconds(double seconds) {
  // Written as a negation so that NaN gives zero too, like zero and negative input.
  if (!(seconds > 0)) return Duration{0};
  double ns = std::round(seconds * 1e9);
  // 9.2e18 lies just below the largest int64_t, so the cast that follows stays in range. For
  // example, 1.5 seconds gives 1500000000.
  if (ns >= 9.2e18) return kForever;
  return Duration{static_cast<int64_t>(ns)};
}

double ToSeconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }

Duration Now() { return Scheduler::shared().now_; }
double NowSeconds() { return ToSeconds(Now()); }
double WallClockSeconds() { return Scheduler::shared().wallBase_ + NowSeconds(); }
void SetWallClockBase(double unixSeconds) { Scheduler::shared().wallBase_ = unixSeconds; }

// ---------------------------------------------------------------- queues

DispatchQueueRef DispatchQueue::main() {
  static DispatchQueueRef queue = std::make_shared<DispatchQueue>("com.kelvo.main-thread");
  return queue;
}

DispatchQueueRef DispatchQueue::global() {
  static DispatchQueueRef queue = std::make_shared<DispatchQueue>("com.kelvo.global");
  return queue;
}

DispatchQueueRef DispatchQueue::serial(std::string label) { return std::make_shared<DispatchQueue>(std::move(label)); }

DispatchQueue* DispatchQueue::current() { return Scheduler::shared().current_; }

void DispatchQueue::async(Block block) { Scheduler::shared().enqueue(shared_from_this(), std::move(block)); }

void DispatchQueue::asyncAfter(Duration delay, Block block) {
  Scheduler& s = Scheduler::shared();
  DispatchQueueRef self = shared_from_this();
  Duration due = delay > kForever - s.now_ ? kForever : s.now_ + delay;
  // The timed entry only queues the block. Once due, it still takes its turn behind earlier blocks
  // and waits while the queue is suspended; until then pendingCount does not include it. The
  // captured reference keeps the queue alive.
  s.schedule(due, [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

void DispatchQueue::sync(const Block& block) { Scheduler::shared().runAs(*this, block); }

void DispatchQueue::suspend() { ++suspendCount_; }
void DispatchQueue::resume() {
  // A resume without a matching suspend is ignored, so the count never drops below zero here.
  if (suspendCount_ > 0) --suspendCount_;
}

size_t DispatchQueue::pendingCount() const { return Scheduler::shared().pendingOn(this); }

// ---------------------------------------------------------------- timers

Timer::Timer(Duration interval, bool repeats, Callback block, DispatchQueueRef queue)
    : interval_(repeats && interval < kMinRepeatInterval ? kMinRepeatInterval : interval),
      repeats_(repeats),
      block_(std::move(block)),
      queue_(queue ? std::move(queue) : DispatchQueue::main()) {}

TimerRef Timer::scheduled(Duration interval, bool repeats, Callback block, DispatchQueueRef queue) {
  // Arming happens here and not in the constructor because setFireTime calls shared_from_this,
  // which needs an owning shared_ptr to exist.
  auto timer = std::make_shared<Timer>(interval, repeats, std::move(block), std::move(queue));
  Scheduler& s = Scheduler::shared();
  timer->setFireTime(timer->interval_ > kForever - s.now_ ? kForever : s.now_ + timer->interval_);
  return timer;
}

void Timer::invalidate() {
  valid_ = false;
  // Removing the timed entry stops future fires; the new generation also drops a fire that is
  // already waiting on the queue.
  ++generation_;
  if (armed_) Scheduler::shared().unschedule({armedDue_, armedSeq_});
  armed_ = false;
}

void Timer::setFireTime(Duration when) {
  if (!valid_) return;
  Scheduler& s = Scheduler::shared();
  if (armed_) s.unschedule({armedDue_, armedSeq_});
  fireTime_ = when;
  ++generation_;
  // The scheduler's entry holds the timer strongly, as a run loop does.
  TimerRef self = shared_from_this();
  auto key = s.schedule(when, [self] {
    self->armed_ = false;
    // Counts from the planned time, not from the clock, so late fires do not drift: with a 2 s
    // interval, a fire planned for 10 s but run at 11 s is followed by one at 12 s.
    if (self->repeats_) self->setFireTime(self->fireTime_ + self->interval_);
    // Read after rearming, which raises the generation; an earlier read would make each repeating
    // fire look stale. If the queue is held up over several intervals, only the newest fire still
    // matches, so the callback runs once for them.
    uint64_t fired = self->generation_;
    self->queue_->async([self, fired] {
      // A fire queued before the timer was rearmed or invalidated is dropped.
      if (!self->valid_ || self->generation_ != fired) return;
      // A one-shot timer is spent before its callback runs, so calling setFireTime from inside the
      // callback has no effect.
      if (!self->repeats_) self->valid_ = false;
      self->block_(*self);
    });
  }, self);
  armed_ = true;
  armedDue_ = key.first;
  armedSeq_ = key.second;
}

bool Semaphore::wait(Duration timeout) { return Scheduler::shared().wait(value_, timeout); }

// ---------------------------------------------------------------- running

size_t RunUntilIdle() { return Scheduler::shared().runUntilIdle(); }

void RunFor(Duration d) {
  Scheduler& s = Scheduler::shared();
  s.runUntil(d > kForever - s.now_ ? kForever : s.now_ + d);
}

void RunUntil(Duration when) { Scheduler::shared().runUntil(when); }

// Unlike RunFor, this leaves the clock at the last fired entry instead of moving it to the limit.
// The result is false if entries lie beyond the limit, as with a repeating timer that is still
// active, or if blocks remain on a suspended queue.
bool RunUntilQuiet(Duration limit) {
  Scheduler& s = Scheduler::shared();
  Duration end = limit > kForever - s.now_ ? kForever : s.now_ + limit;
  while (true) {
    s.runUntilIdle();
    if (!s.fireNext(end)) break;
  }
  return s.pendingTimed() == 0 && s.pendingBlocks() == 0;
}

size_t PendingBlockCount() { return Scheduler::shared().pendingBlocks(); }
size_t PendingTimerCount() { return Scheduler::shared().pendingTimed(); }

namespace detail {
void ResetScheduler() { Scheduler::shared().reset(); }
}  // namespace detail

}  // namespace kelvo
