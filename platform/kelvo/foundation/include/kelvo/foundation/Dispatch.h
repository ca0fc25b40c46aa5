// Queues, timers and semaphores on a virtual clock.
//
// Everything runs on the calling (test) thread: queued blocks run only when
// something drains them (RunUntilIdle, RunFor, a Semaphore wait), in the
// order they were queued, one block of a queue at a time. Time is virtual:
// it starts at zero, moves only when RunFor/RunUntil (or a waiting
// semaphore) advance it, and timers fire at exactly their due time, earliest
// first, ties in the order they were scheduled. The main queue is the main
// run loop: timers "on the main run loop" are timers on the main queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kelvo {

using Duration = std::chrono::nanoseconds;
using Block = std::function<void()>;

// Seconds (as the platform's APIs take them) to a duration, rounded to the
// nearest nanosecond; negative and NaN give zero.
Duration Seconds(double seconds);
double ToSeconds(Duration d);
constexpr Duration kForever = Duration::max();

// Virtual time since the runtime started or was last reset.
Duration Now();
double NowSeconds();
// The wall-clock date now, in seconds since 1970: a fixed base (settable; by
// default 2026-01-01T00:00:00Z) plus the virtual time.
double WallClockSeconds();
void SetWallClockBase(double unixSeconds);

class DispatchQueue;
using DispatchQueueRef = std::shared_ptr<DispatchQueue>;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  // The main queue, labelled "com.kelvo.main-thread".
  static DispatchQueueRef main();
  // The shared background queue, labelled "com.kelvo.global"; here it runs
  // its blocks one at a time like any serial queue.
  static DispatchQueueRef global();
  // A new serial queue.
  static DispatchQueueRef serial(std::string label);
  // The queue whose block is running now, or null outside any block.
  static DispatchQueue* current();
  static bool onMain() { return current() == main().get(); }

  const std::string& label() const { return label_; }

  void async(Block block);
  void asyncAfter(Duration delay, Block block);
  // Runs the block now, as this queue, and returns when it has finished.
  void sync(const Block& block);

  // A suspended queue keeps its blocks until resumed (calls nest).
  void suspend();
  void resume();
  bool suspended() const { return suspendCount_ > 0; }

  // The scheduling priority the queue was given (0 when never set); the
  // runtime records it, it does not change the order of blocks.
  int priority() const { return priority_; }
  void setPriority(int priority) { priority_ = priority; }

  size_t pendingCount() const;

  explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

 private:
  friend class Scheduler;
  std::string label_;
  int suspendCount_ = 0;
  int priority_ = 0;
  bool running_ = false;
};

class Timer;
using TimerRef = std::shared_ptr<Timer>;

// A one-shot or repeating timer. The runtime keeps a scheduled timer alive
// until it is invalidated or, for a one-shot timer, has fired. A repeating
// timer fires every `interval` after its first fire time (no drift); its
// interval is at least 100 microseconds.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Callback = std::function<void(Timer&)>;

  // Schedules a timer whose block runs on `queue` (the main queue by
  // default) `interval` from now.
  static TimerRef scheduled(Duration interval, bool repeats, Callback block, DispatchQueueRef queue = nullptr);
  static TimerRef scheduled(double intervalSeconds, bool repeats, Callback block, DispatchQueueRef queue = nullptr) {
    return scheduled(Seconds(intervalSeconds), repeats, std::move(block), std::move(queue));
  }

  // Stops the timer; a fire already due but not yet run is dropped.
  void invalidate();
  bool isValid() const { return valid_; }
  bool repeats() const { return repeats_; }
  Duration interval() const { return interval_; }
  Duration fireTime() const { return fireTime_; }  // next (or last) due time
  // Moves the next fire to `when` (absolute virtual time).
  void setFireTime(Duration when);

  Timer(Duration interval, bool repeats, Callback block, DispatchQueueRef queue);

 private:
  friend class Scheduler;
  Duration interval_;
  bool repeats_;
  Callback block_;
  DispatchQueueRef queue_;
  Duration fireTime_{0};
  uint64_t generation_ = 0;  // bumped on every rearm, so a stale queued fire does nothing
  bool valid_ = true;
  bool armed_ = false;  // has an entry in the scheduler
  Duration armedDue_{0};
  uint64_t armedSeq_ = 0;
};

// A counting semaphore. Waiting drains the other queues and advances the
// virtual clock until the semaphore is signalled or the time-out passes;
// the waiting queue's own blocks do not run meanwhile.
class Semaphore {
 public:
  explicit Semaphore(long value = 0) : value_(value) {}
  void signal() { ++value_; }
  // True when signalled, false when the time-out passed (the clock then
  // stands at the deadline) or nothing could ever signal it.
  bool wait(Duration timeout = kForever);
  bool wait(double timeoutSeconds) { return wait(Seconds(timeoutSeconds)); }

 private:
  long value_;
};

// Runs every block that is ready now, without moving the clock. Returns the
// number of blocks run.
size_t RunUntilIdle();
// Moves the clock forward by `d`, firing due timers in order and draining
// the queues after each; ends with the clock exactly `d` later.
void RunFor(Duration d);
inline void RunForSeconds(double seconds) { RunFor(Seconds(seconds)); }
// RunFor up to the absolute virtual time `when` (nothing if already past).
void RunUntil(Duration when);
// Runs and advances until no block and no timer is left, or `limit` of
// virtual time has passed; true if everything settled.
bool RunUntilQuiet(Duration limit);
// Number of ready blocks and of scheduled timers (and delayed blocks).
size_t PendingBlockCount();
size_t PendingTimerCount();

}  // namespace kelvo
