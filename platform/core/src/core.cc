#include "simcore/core.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace simcore {

// A firmware execution context: its fiber and the CPU state (IRQ and FIQ
// masks, context kind) it was left in.
namespace {

thread_local Core* t_current_core = nullptr;

int64_t HostMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

const char* StopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::kNone: return "running";
    case StopReason::kHalted: return "halted";
    case StopReason::kUnhandledException: return "unhandled exception";
    case StopReason::kHostRequest: return "stopped by the host";
    case StopReason::kContextExited: return "context entry returned";
    case StopReason::kPoweredDown: return "powered down";
  }
  return "?";
}

Core::Core(const CoreConfig& config) : config_(config), counter_(config.start_ticks) {
  for (auto& word : enabled_) word.store(~uint64_t{0}, std::memory_order_relaxed);
  realtime_origin_ns_ = HostMonotonicNs();
  if (config_.clock_mode == ClockMode::kRealTime) SetAttention(kAttentionRealTime, true);
}

Core::~Core() {
  Shutdown();
  // Contexts hold only firmware state and their host stacks; they are
  // released without being resumed.
  contexts_.clear();
}

// ---- Running ---------------------------------------------------------------

void Core::Boot(ContextEntry entry, void* argument) {
  if (boot_ != nullptr) std::abort();
  boot_ = CreateContext(entry, argument);
  if (boot_ == nullptr) std::abort();
  boot_->saved.irq_masked = true;  // as after reset
  current_ = boot_;
  cpu_ = boot_->saved;
}

void Core::WarmRestart(ContextEntry entry, void* argument) {
  if (thread_.joinable()) thread_.join();
  if (!stopped() || stop_info().reason != StopReason::kPoweredDown || running_) std::abort();
  boot_ = CreateContext(entry, argument);
  if (boot_ == nullptr) std::abort();
  boot_->saved.irq_masked = true;  // as after reset
  current_ = boot_;
  cpu_ = boot_->saved;
  {
    std::lock_guard lock(mutex_);
    stop_info_ = StopInfo{};
    stop_requested_.store(false, std::memory_order_release);
    SetAttention(kAttentionStop, false);
    stopped_.store(false, std::memory_order_release);
  }
}

RunResult Core::Run() { return RunInternal(UINT64_MAX, true); }

RunResult Core::RunUntil(uint64_t ticks) { return RunInternal(ticks, true); }

RunResult Core::RunInternal(uint64_t limit, bool return_when_idle) {
  if (stopped()) return RunResult::kStopped;
  if (current_ == nullptr || running_) std::abort();
  running_ = true;
  ++run_serial_;
  run_limit_ = limit;
  return_when_idle_ = return_when_idle;
  Core* const outer = t_current_core;
  t_current_core = this;
  Fiber::Switch(&host_fiber_, &current_->fiber);
  t_current_core = outer;
  running_ = false;
  return stopped() ? RunResult::kStopped : yield_result_;
}

void Core::StartThread() {
  if (thread_.joinable()) std::abort();
  thread_ = std::thread([this] { RunInternal(UINT64_MAX, false); });
}

void Core::WaitUntilStopped() {
  std::unique_lock lock(mutex_);
  stopped_cv_.wait(lock, [this] { return stopped(); });
}

void Core::RequestStop() {
  stop_requested_.store(true, std::memory_order_release);
  SetAttention(kAttentionStop, true);
  WakeWaiters();
}

void Core::Shutdown() {
  if (thread_.joinable()) {
    RequestStop();
    thread_.join();
  }
}

StopInfo Core::stop_info() const {
  std::lock_guard lock(mutex_);
  return stop_info_;
}

void Core::YieldToHost(RunResult result) {
  yield_result_ = result;
  Fiber::Switch(&current_->fiber, &host_fiber_);
}

void Core::Halt(StopReason reason, std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    stop_info_.reason = reason;
    stop_info_.text.assign(text);
    stopped_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  settled_.notify_all();
  stopped_cv_.notify_all();
  Fiber::SwitchForGood(&current_->fiber, &host_fiber_);
}

void Core::PowerDown(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    stop_info_.reason = StopReason::kPoweredDown;
    stop_info_.text.assign(text);
    stopped_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  settled_.notify_all();
  stopped_cv_.notify_all();
  Context* self = current_;
  self->saved = cpu_;
  Fiber::Switch(&self->fiber, &host_fiber_);
  // Resumed: the new boot context switched back here (SwitchTo restored
  // this context's CPU state).
}

void Core::HaltIfStopRequested() {
  if (stop_requested_.load(std::memory_order_acquire)) Halt(StopReason::kHostRequest, "stop requested by the host");
}

// ---- Contexts ---------------------------------------------------------------

Core* Core::Current() { return t_current_core; }

Context* Core::CreateContext(ContextEntry entry, void* argument, std::size_t stack_bytes_hint) {
  auto context = std::make_unique<Context>();
  context->core = this;
  context->entry = entry;
  context->argument = argument;
  context->saved = CpuState{false, ContextKind::kThread};
  if (!context->fiber.Init(std::max(config_.host_stack_bytes, stack_bytes_hint), &Core::ContextMain, context.get())) {
    return nullptr;
  }
  contexts_.push_back(std::move(context));
  return contexts_.back().get();
}

void Core::DestroyContext(Context* context) {
  if (context == nullptr || context == current_) return;
  if (context == boot_) boot_ = nullptr;
  std::erase_if(contexts_, [context](const auto& c) { return c.get() == context; });
}

void Core::ContextMain(void* argument) {
  auto* context = static_cast<Context*>(argument);
  context->entry(context->argument);
  context->core->Halt(StopReason::kContextExited, "context entry returned");
}

uintptr_t Core::context_frame_pointer(const Context* context) const { return context->fiber.saved_frame_pointer(); }

const void* Core::context_stack_low(const Context* context) const { return context->fiber.stack_low(); }

std::size_t Core::context_stack_size(const Context* context) const { return context->fiber.stack_size(); }

// ---- Masking, delivery, exceptions ----------------------------------------

void Core::DeliveryPointSlow() {
  HaltIfStopRequested();
  if (!queue_when_idle_) DrainHostQueue();
  RunDueEvents();
  if (config_.clock_mode == ClockMode::kRealTime) UpdateTimerLine();
  if (!cpu_.irq_masked || !cpu_.fiq_masked) DeliverInterrupts();
}

// FIQ lines first: an FIQ is taken whenever FIQ is unmasked, whatever the
// IRQ mask.
void Core::DeliverInterrupts() {
  for (;;) {
    const bool fiq = !cpu_.fiq_masked && NextLine(true) >= 0;
    if (!fiq && (cpu_.irq_masked || NextLine(false) < 0)) return;
    const InterruptEntry entry = fiq ? fiq_entry_ : interrupt_entry_;
    void* const argument = fiq ? fiq_argument_ : interrupt_argument_;
    if (entry == nullptr) {
      Halt(StopReason::kUnhandledException, fiq ? "FIQ with no FIQ entry" : "interrupt with no interrupt entry");
    }
    const CpuState interrupted = cpu_;
    cpu_ = CpuState{true, ContextKind::kInterrupt, true, fiq};
    entry(argument);
    // The exception return: the interrupted state comes back, whichever
    // context the entry may have switched through meanwhile.
    cpu_ = interrupted;
  }
}

void Core::TakeException(const Exception& exception) {
  if (exception_entry_ == nullptr) Halt(StopReason::kUnhandledException, exception.description);
  const CpuState interrupted = cpu_;
  cpu_ = CpuState{true, ContextKind::kException};
  const ExceptionVerdict verdict = exception_entry_(exception_argument_, exception);
  if (verdict != ExceptionVerdict::kResume) Halt(StopReason::kUnhandledException, exception.description);
  cpu_ = interrupted;
}

void Core::SetInterruptEntry(InterruptEntry entry, void* argument) {
  interrupt_entry_ = entry;
  interrupt_argument_ = argument;
}

void Core::SetFiqEntry(InterruptEntry entry, void* argument) {
  fiq_entry_ = entry;
  fiq_argument_ = argument;
}

void Core::SetExceptionEntry(ExceptionEntry entry, void* argument) {
  exception_entry_ = entry;
  exception_argument_ = argument;
}

// ---- Lines ---------------------------------------------------------------------

void Core::RaiseLine(unsigned line) {
  if (line >= kLineCount) return;
  const uint64_t bit = uint64_t{1} << (line % 64);
  const uint64_t old = pending_[line / 64].fetch_or(bit, std::memory_order_seq_cst);
  if ((old & bit) == 0) {
    attention_.fetch_add(1, std::memory_order_seq_cst);
    WakeWaiters();
  }
}

void Core::LowerLine(unsigned line) {
  if (line >= kLineCount) return;
  const uint64_t bit = uint64_t{1} << (line % 64);
  const uint64_t old = pending_[line / 64].fetch_and(~bit, std::memory_order_seq_cst);
  if ((old & bit) != 0) attention_.fetch_sub(1, std::memory_order_seq_cst);
}

bool Core::line_pending(unsigned line) const {
  if (line >= kLineCount) return false;
  return (pending_[line / 64].load(std::memory_order_acquire) >> (line % 64)) & 1;
}

void Core::SetLineEnabled(unsigned line, bool enabled) {
  if (line >= kLineCount) return;
  const uint64_t bit = uint64_t{1} << (line % 64);
  if (enabled) {
    enabled_[line / 64].fetch_or(bit, std::memory_order_seq_cst);
    WakeWaiters();
  } else {
    enabled_[line / 64].fetch_and(~bit, std::memory_order_seq_cst);
  }
}

void Core::SetLineFiq(unsigned line, bool fiq) {
  if (line >= kLineCount) return;
  const uint64_t bit = uint64_t{1} << (line % 64);
  if (fiq) {
    fiq_[line / 64].fetch_or(bit, std::memory_order_seq_cst);
  } else {
    fiq_[line / 64].fetch_and(~bit, std::memory_order_seq_cst);
  }
}

bool Core::line_fiq(unsigned line) const {
  if (line >= kLineCount) return false;
  return (fiq_[line / 64].load(std::memory_order_acquire) >> (line % 64)) & 1;
}

// Any enabled pending line, IRQ or FIQ: what wakes a wait for an interrupt.
bool Core::HasDeliverableLine() const {
  if (PendingCount() == 0) return false;
  for (unsigned w = 0; w < kLineWords; ++w) {
    const uint64_t pending = pending_[w].load(std::memory_order_acquire);
    if (pending != 0 && (pending & enabled_[w].load(std::memory_order_relaxed)) != 0) return true;
  }
  return false;
}

int Core::NextPendingLine() const { return NextLine(t_current_core == this && cpu_.in_fiq); }

int Core::NextLine(bool fiq) const {
  if (PendingCount() == 0) return -1;
  // Most words have nothing pending: their routing and enables are not
  // read.
  for (unsigned w = 0; w < kLineWords; ++w) {
    const uint64_t pending = pending_[w].load(std::memory_order_acquire);
    if (pending == 0) continue;
    const uint64_t routed = fiq_[w].load(std::memory_order_relaxed);
    const uint64_t ready = pending & enabled_[w].load(std::memory_order_relaxed) & (fiq ? routed : ~routed);
    if (ready != 0) return static_cast<int>(w * 64 + __builtin_ctzll(ready));
  }
  return -1;
}

void Core::WakeWaiters() {
  // A waiter counts itself under the mutex before it tests its condition,
  // so either it sees what the caller changed or the caller sees it here.
  poll_changes_.fetch_add(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
  RingDoorbellWord();
}

// For a caller that changed the waiters' state under the mutex: a waiter
// that counted itself before then is woken, one that counts itself later
// sees the change.
void Core::NotifyWaiters() {
  poll_changes_.fetch_add(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) == 0) return;
  wake_.notify_all();
  RingDoorbellWord();
}

// A wait on the host queue's doorbell read the word before it tested its
// condition: the change here ends its sleep.
void Core::RingDoorbellWord() {
  if (queue_doorbell_ == nullptr) return;
  queue_doorbell_->fetch_add(1, std::memory_order_seq_cst);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(queue_doorbell_), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

template <typename Woken>
void Core::SleepOnDoorbell(std::unique_lock<std::mutex>& lock, const Woken& woken, uint32_t looked_at,
                           int64_t until_ns) {
  for (;;) {
    const uint32_t rung = queue_doorbell_->load(std::memory_order_seq_cst);
    if (woken()) return;
    // A bound on the sleep: the deadline on the real clock, else only a
    // safety net (what ends it is the word).
    int64_t sleep_ns = 100'000'000;
    if (until_ns != 0) {
      const int64_t left = until_ns - HostMonotonicNs();
      if (left <= 0) return;
      sleep_ns = std::min(sleep_ns, left);
    }
    // The flag's raise and the look at the producer's index against the
    // producer's index store and its look at the flag: either the core
    // sees the entry or the producer rings the word.
    queue_sleeping_->fetch_add(1, std::memory_order_seq_cst);
    const bool came = queue_produced_->load(std::memory_order_seq_cst) != looked_at;
    lock.unlock();
    if (!came) {
      timespec patience{0, static_cast<long>(sleep_ns)};
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(queue_doorbell_), FUTEX_WAIT, rung, &patience, nullptr, 0);
    }
    queue_sleeping_->fetch_sub(1, std::memory_order_seq_cst);
    lock.lock();
    if (came || queue_produced_->load(std::memory_order_seq_cst) != looked_at) return;
  }
}

void Core::SetWaitProbeForTest(void (*probe)(void*), void* argument) {
  wait_probe_ = probe;
  wait_probe_argument_ = argument;
}

void Core::HoldClock(uint64_t limit) {
  {
    std::lock_guard lock(mutex_);
    clock_hold_.store(limit);
  }
  NotifyWaiters();
}

bool Core::WaitSettled(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  const uint64_t epoch = settle_epoch_.fetch_add(1, std::memory_order_acq_rel) + 1;
  // A poll loop asleep looks again: only a look from now on counts.
  NotifyWaiters();
  return settled_.wait_for(lock, patience, [&] {
    if (stopped() || thread_.get_id() == std::thread::id()) return true;
    if (poll_settled_ == epoch && !stop_requested_.load() && next_event_.load() > Now()) return true;
    return idle_ && !idle_queue_busy_ && !stop_requested_.load() && !HasDeliverableLine() &&
           next_event_.load() == idle_event_ &&
           clock_hold_.load() == idle_hold_ && next_event_.load() > Now() && HostQueueProduced() == idle_produced_ &&
           queue_changes_.load() == idle_queue_changes_;
  });
}

void Core::SetHostQueue(const std::atomic<uint32_t>* produced, const std::atomic<uint32_t>* consumed,
                        HostQueueDrain drain, void* argument, bool when_idle, std::atomic<uint32_t>* doorbell,
                        std::atomic<uint32_t>* sleeping, HostQueueWritten written,
                        const std::atomic<uint32_t>* producer_cpu) {
  const bool set = produced != nullptr && consumed != nullptr && drain != nullptr;
  const bool words = set && doorbell != nullptr && sleeping != nullptr;
  queue_doorbell_ = words ? doorbell : nullptr;
  queue_sleeping_ = words ? sleeping : nullptr;
  queue_produced_ = set ? produced : nullptr;
  queue_consumed_ = set ? consumed : nullptr;
  queue_drain_ = set ? drain : nullptr;
  queue_argument_ = set ? argument : nullptr;
  queue_when_idle_ = set && when_idle;
  queue_written_ = set ? written : nullptr;
  queue_producer_cpu_ = set ? producer_cpu : nullptr;
  SetAttention(kAttentionQueue, set && !when_idle);
}

// One unit at a time, until one gives the core a line to take (it runs
// with that first) or nothing more can be taken now.
bool Core::TakeHostQueueWhenIdle() {
  while (HostQueueHasWork()) {
    const HostQueueTake took = queue_drain_(queue_argument_, true);
    if (took == HostQueueTake::kBusy) return true;
    if (took == HostQueueTake::kNothing || HasDeliverableLine()) return false;
  }
  return false;
}

void Core::HostQueueChanged() {
  {
    std::lock_guard lock(mutex_);
    queue_changes_.fetch_add(1);
  }
  NotifyWaiters();
}

void Core::SetHostOwes(HostOwes owes, void* argument) {
  owes_argument_ = owes ? argument : nullptr;
  owes_ = owes;
  owed_since_ = UINT64_MAX;
}

void Core::LetClockRunWhileOwed(uint64_t limit) {
  uint64_t seen = owed_limit_.load();
  while (seen < limit && !owed_limit_.compare_exchange_weak(seen, limit)) {
  }
}

void Core::BeginHostStep(uint64_t target, HostStepDone done, void* argument) {
  host_step_target_ = target;
  host_step_done_ = done;
  host_step_argument_ = argument;
  host_step_pending_.store(true, std::memory_order_release);
  LetClockRunWhileOwed(target);
  if (clock_hold() != UINT64_MAX) HoldClock(target);
}

bool Core::HostStepReached() {
  if (!host_step_pending_.load(std::memory_order_acquire) || Now() < host_step_target_) return false;
  if (!host_step_pending_.exchange(false)) return false;
  host_step_done_(host_step_argument_, Now());
  return true;
}

bool Core::FinishHostStep() {
  if (!host_step_pending_.exchange(false)) return false;
  AdvanceClockTo(host_step_target_);
  host_step_done_(host_step_argument_, Now());
  return true;
}

uint64_t Core::OwedLimit() {
  const HostOwed owed = owes_ == nullptr ? HostOwed::kNothing : owes_(owes_argument_);
  if (owed == HostOwed::kNothing) {
    owed_since_ = UINT64_MAX;
    return UINT64_MAX;
  }
  if (owed_since_ == UINT64_MAX) owed_since_ = Now();
  // Work in flight gives no lead: the clock stays where it came to be owed.
  const uint64_t lead = owed == HostOwed::kWork ? 0 : kOwedLeadSeconds * config_.frequency_hz;
  return std::max(SaturatingAdd(owed_since_, lead), owed_limit_.load());
}

void Core::BeginHostWork() {
  std::lock_guard lock(mutex_);
  ++host_work_;
}

void Core::EndHostWork() {
  {
    std::lock_guard lock(mutex_);
    if (host_work_ > 0) --host_work_;
  }
  NotifyWaiters();
}

// ---- Waiting for an interrupt ------------------------------------------------

bool Core::HostPushedFromHere() const {
  if (queue_producer_cpu_ == nullptr) return false;
  const uint32_t producer = queue_producer_cpu_->load(std::memory_order_relaxed);
  if (producer == 0) return false;
  const int cpu = sched_getcpu();
  return cpu >= 0 && producer == static_cast<uint32_t>(cpu) + 1;
}

template <typename Changed>
bool Core::SpinForHost(const Changed& changed) {
  if (!host_spin_.load(std::memory_order_relaxed)) {
    // One look, then the sleep; the bound stays as it was.
    host_spin_kept_ = true;
    return changed();
  }
  const int64_t start = HostMonotonicNs();
  host_spin_kept_ = false;
  for (unsigned round = 0;; ++round) {
    if (changed()) {
      // Came while spinning: keep a bound of twice what it took.
      host_spin_ns_ = std::clamp<int64_t>(std::max(host_spin_ns_, 2 * (HostMonotonicNs() - start)), kMinHostSpinNs,
                                          kMaxHostSpinNs);
      return true;
    }
    if ((round & 63) == 63) {
      // Once, at the first look at the clock: a host on this processor
      // pushes only once the core has given it up.
      if (round == 63 && HostPushedFromHere()) {
        spins_left_to_host_.fetch_add(1, std::memory_order_relaxed);
        host_spin_kept_ = true;
        return false;
      }
      if (HostMonotonicNs() - start >= host_spin_ns_) break;
    }
  }
  return false;
}

void Core::WaitForInterrupt() {
  const bool virtual_clock = config_.clock_mode == ClockMode::kVirtual;
  for (;;) {
    HaltIfStopRequested();
    // Work the host queued comes in before time may move: a message it
    // holds raises its line here, and work another thread is taking at
    // this moment counts as host work in flight.
    // (A change to the queue from here on wakes the wait below.)
    const uint64_t queue_seen = queue_changes_.load();
    const uint32_t looked_at = HostQueueLookedAt();
    bool queue_busy = !queue_when_idle_ && DrainHostQueue();
    RunDueEvents();
    UpdateTimerLine();
    if (HasDeliverableLine()) {
      // With the line's mask open the wake-up is taken at once, as on the
      // core.
      DeliverInterrupts();
      return;
    }
    // Nothing else to take: where a core that takes its queue only when
    // idle looks at it. What comes after this look wakes it again.
    if (queue_when_idle_) {
      queue_busy = TakeHostQueueWhenIdle();
      if (HasDeliverableLine()) continue;
    }

    if (wait_probe_ != nullptr) wait_probe_(wait_probe_argument_);
    const uint64_t owed_limit = virtual_clock ? OwedLimit() : UINT64_MAX;
    const bool owed = owed_limit != UINT64_MAX;
    // The deadline is read under the lock: an event scheduled from another
    // thread either comes before (and is in the deadline) or after (and
    // changes next_event_ from what the wait below compares against).
    std::unique_lock lock(mutex_);
    uint64_t deadline = UINT64_MAX;
    NextDeadline(&deadline);
    const uint64_t now = Now();
    const bool work_quiet = host_work_ == 0;
    const bool host_quiet = work_quiet && !queue_busy;
    if (deadline <= now) continue;  // an event fell due meanwhile
    if (!virtual_clock && TimerPassedUnseen(now)) continue;  // the real clock passed the compare meanwhile
    const uint64_t hold = clock_hold_.load();
    if (host_quiet && virtual_clock) {
      // Nothing can happen before the next deadline: go there at once (as
      // far as the host lets the clock go).
      // (Owing an answer, only towards a deadline.)
      const uint64_t target = std::min({deadline, return_when_idle_ ? run_limit_ : UINT64_MAX, hold,
                                        deadline == UINT64_MAX ? UINT64_MAX : owed_limit});
      if (target != UINT64_MAX && target > now) {
        lock.unlock();
        AdvanceClockTo(target);
        continue;
      }
    }
    // A host that runs the core on its own thread answers only once the
    // core has given the thread back.
    if (host_quiet && return_when_idle_ &&
        (owed || now >= run_limit_ || (deadline == UINT64_MAX && run_limit_ == UINT64_MAX))) {
      lock.unlock();
      YieldToHost(run_limit_ == UINT64_MAX ? RunResult::kIdle : RunResult::kTimeReached);
      continue;
    }
    // Settled here: a host's step the core took ends once it is at its
    // target (the host hears of it before the core sleeps).
    if (!queue_busy && host_step_pending_.load(std::memory_order_acquire) && now >= host_step_target_) {
      lock.unlock();
      HostStepReached();
      continue;
    }
    // Something else has to happen first: a line, host work ending, a new
    // host event, a stop request, or (real time) the next deadline.
    const uint64_t events_before = next_event_.load();
    const uint64_t until = std::min(deadline, return_when_idle_ ? run_limit_ : UINT64_MAX);
    // Settled from here on, spinning as asleep: the spin below ends on
    // what would wake the sleep, so a host that waits for the core to
    // settle (a request on the host's clock) need not wait for the spin.
    idle_ = true;
    idle_event_ = events_before;
    idle_hold_ = hold;
    idle_produced_ = looked_at;
    idle_queue_changes_ = queue_seen;
    // A queue another thread held when the core looked is not looked at
    // yet: that thread wakes the core once it lets go, and until the core
    // has looked it has not settled.
    idle_queue_busy_ = queue_busy;
    settled_.notify_all();
    const int64_t spin_start = queue_produced_ != nullptr && virtual_clock ? HostMonotonicNs() : 0;
    if (spin_start != 0) {
      // A host that puts work in the queue usually does so again soon (a
      // reply's next request, the next clock step): the core looks for it
      // itself a short while before it sleeps, so such a round trip needs
      // no wake-up.
      lock.unlock();
      const bool came = SpinForHost([&] {
        return HostQueueMovedFrom(looked_at) || HasDeliverableLine() || stop_requested_.load() ||
               next_event_.load() != events_before || queue_changes_.load() != queue_seen ||
               (host_work_.load() == 0) != work_quiet || clock_hold_.load() != hold;
      });
      lock.lock();
      if (came) {
        idle_ = false;
        continue;
      }
    }
    ++waiters_;
    const auto woken = [&] {
      return stop_requested_.load() || HasDeliverableLine() || next_event_.load() != events_before ||
             (host_work_ == 0) != work_quiet || clock_hold_.load() != hold ||
             queue_changes_.load() != queue_seen;
    };
    if (!virtual_clock && until != UINT64_MAX) {
      const uint64_t wait_ticks = until > now ? until - now : 0;
      const unsigned __int128 ns = static_cast<unsigned __int128>(wait_ticks) * 1'000'000'000 / config_.frequency_hz + 1;
      const int64_t wait_ns = static_cast<int64_t>(std::min<unsigned __int128>(ns, INT64_MAX / 4));
      if (queue_doorbell_ != nullptr) {
        // On the doorbell word as below, up to the deadline: the host's
        // push wakes the core itself.
        SleepOnDoorbell(lock, woken, looked_at, HostMonotonicNs() + wait_ns);
      } else {
        wake_.wait_for(lock, std::chrono::nanoseconds(wait_ns), woken);
      }
    } else if (owed) {
      // An answer written in shared memory need not ring anything: the
      // core looks again after a short sleep.
      if (queue_doorbell_ != nullptr) {
        SleepOnDoorbell(lock, woken, looked_at, HostMonotonicNs() + kOwedLookNs);
      } else {
        wake_.wait_for(lock, std::chrono::nanoseconds(kOwedLookNs), woken);
      }
    } else if (queue_doorbell_ != nullptr) {
      SleepOnDoorbell(lock, woken, looked_at, 0);
    } else {
      wake_.wait(lock, woken);
    }
    idle_ = false;
    --waiters_;
    if (spin_start != 0 && !host_spin_kept_) {
      // What came within the longest spin would have been caught by one of
      // twice what it took; a longer wait makes the next spin shorter.
      const int64_t took = HostMonotonicNs() - spin_start;
      host_spin_ns_ = took < kMaxHostSpinNs ? std::clamp<int64_t>(2 * took, kMinHostSpinNs, kMaxHostSpinNs)
                                            : std::max(kMinHostSpinNs, host_spin_ns_ / 2);
    }
  }
}

void Core::PollPause() {
  if (config_.clock_mode != ClockMode::kVirtual) {
    DeliveryPoint();
    std::this_thread::yield();  // the other processor is a host thread
    return;
  }
  const uint32_t looked_at = HostQueueLookedAt();
  const bool queued = HostQueueHasWork();
  const bool takes = next_event_.load() <= Now() || (!cpu_.fiq_masked && NextLine(true) >= 0) ||
                     (!cpu_.irq_masked && NextLine(false) >= 0);
  DeliveryPoint();
  if (!return_when_idle_) {
    // A queue taken only where the core would idle is taken where the
    // loop settles.
    PollPauseOnOwnThread(takes || (queued && !queue_when_idle_), looked_at);
    return;
  }
  if (takes || queued || poll_run_ != run_serial_) {
    // The loop looks once more in this run: its first look, or one after
    // what was just taken.
    poll_run_ = run_serial_;
    return;
  }
  uint64_t deadline = UINT64_MAX;
  bool host_quiet;
  {
    std::lock_guard lock(mutex_);
    NextDeadline(&deadline);
    host_quiet = host_work_ == 0;
  }
  const uint64_t now = Now();
  const uint64_t target = std::min({deadline, run_limit_, deadline == UINT64_MAX ? UINT64_MAX : OwedLimit()});
  if (host_quiet && target != UINT64_MAX && target > now) {
    AdvanceClockTo(target);
    return;
  }
  YieldToHost(run_limit_ == UINT64_MAX ? RunResult::kIdle : RunResult::kTimeReached);
}

// The host runs beside the core: a round counts only once the loop has
// looked after the host began to wait (WaitSettled moved the epoch on).
void Core::PollPauseOnOwnThread(bool took, uint32_t looked_at) {
  const uint64_t epoch = settle_epoch_.load(std::memory_order_acquire);
  if (took || poll_epoch_ != epoch) {
    poll_epoch_ = epoch;
    poll_changes_seen_ = poll_changes_.load();
    poll_sleep_ns_ = kMinPollSleepNs;
    // The loop looks again at once, without yielding: on a machine whose
    // processors are all busy a yield gives the processor to another task
    // for the rest of its slice (milliseconds), and the host that waits
    // for this loop to settle waits that long. The next round that finds
    // nothing new settles and sleeps, which gives the processor up.
    return;
  }
  if (poll_settled_ == epoch && clock_hold_.load() == UINT64_MAX) {  // only the core writes poll_settled_
    PollSleep(looked_at);
    return;
  }
  uint64_t deadline = UINT64_MAX;
  uint64_t hold;
  {
    std::lock_guard lock(mutex_);
    NextDeadline(&deadline);
    hold = clock_hold_.load();
    const uint64_t target = std::min({deadline, hold, deadline == UINT64_MAX ? UINT64_MAX : OwedLimit()});
    deadline = hold != UINT64_MAX && host_work_ == 0 && target != UINT64_MAX && target > Now() ? target : 0;
  }
  if (deadline != 0) {
    // A held clock let go by the host's step: on to the next deadline,
    // and the loop looks again.
    AdvanceClockTo(deadline);
    poll_epoch_ = 0;
    return;
  }
  // Settled: a queue taken where the core would idle is taken here, one
  // unit at a time as in a wait for an interrupt, and a host's step the
  // core took ends at its target; the loop looks again after either.
  if (queue_when_idle_ && HostQueueHasWork()) {
    const uint32_t looked = queue_consumed_->load(std::memory_order_acquire);
    if (TakeHostQueueWhenIdle() || queue_consumed_->load(std::memory_order_acquire) != looked) {
      poll_epoch_ = 0;
      return;
    }
  }
  if (HostStepReached()) {
    poll_epoch_ = 0;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (clock_hold_.load() != hold) {  // moved by the host since the look above
      poll_epoch_ = 0;
      return;
    }
    if (poll_settled_ != epoch) {
      poll_settled_ = epoch;
      settled_.notify_all();
    }
  }
  PollSleep(looked_at);
}

// Nothing the loop polls changed since its last round unless something
// woke the waiters since (a host that writes memory without a word is
// seen once the sleep runs out).
void Core::PollSleep(uint32_t looked_at) {
  std::unique_lock lock(mutex_);
  ++waiters_;
  const auto woken = [&] { return poll_changes_.load() != poll_changes_seen_ || stop_requested_.load(); };
  if (queue_doorbell_ != nullptr) {
    SleepOnDoorbell(lock, woken, looked_at, HostMonotonicNs() + poll_sleep_ns_);
  } else {
    wake_.wait_for(lock, std::chrono::nanoseconds(poll_sleep_ns_), woken);
  }
  --waiters_;
  poll_sleep_ns_ = woken() ? kMinPollSleepNs : std::min(2 * poll_sleep_ns_, kMaxPollSleepNs);
  poll_changes_seen_ = poll_changes_.load();
}

// ---- Clock, events and the compare timer ------------------------------------

uint64_t Core::RealTimeNow() const {
  const int64_t elapsed = HostMonotonicNs() - realtime_origin_ns_;
  return SaturatingAdd(counter_.load(std::memory_order_acquire),
                       TicksFromNanoseconds(static_cast<uint64_t>(std::max<int64_t>(elapsed, 0)), config_.frequency_hz));
}

void Core::AdvanceClock(uint64_t ticks) { AdvanceClockTo(SaturatingAdd(Now(), ticks)); }

void Core::AdvanceClockTo(uint64_t target) {
  std::lock_guard advance(advance_mutex_);
  for (;;) {
    std::function<void()> event;
    {
      std::lock_guard lock(mutex_);
      if (events_.empty() || events_.begin()->first > target) break;
      auto first = events_.begin();
      if (config_.clock_mode == ClockMode::kVirtual && first->first > counter_.load()) counter_.store(first->first);
      event = std::move(first->second);
      events_.erase(first);
      StoreNextEvent(events_.empty() ? UINT64_MAX : events_.begin()->first);
    }
    UpdateTimerLine();
    progress_.fetch_add(1, std::memory_order_relaxed);
    events_running_.fetch_add(1, std::memory_order_relaxed);
    event();
    events_running_.fetch_sub(1, std::memory_order_relaxed);
  }
  if (config_.clock_mode == ClockMode::kVirtual) {
    if (target > counter_.load()) {
      counter_.store(target);
      progress_.fetch_add(1, std::memory_order_relaxed);
    }
  } else {
    const uint64_t now = Now();
    if (target > now) counter_.fetch_add(target - now);
  }
  UpdateTimerLine();
  WakeWaiters();
}

void Core::RunDueEvents() {
  if (next_event_.load(std::memory_order_acquire) > Now()) return;
  AdvanceClockTo(Now());
}

void Core::ScheduleAt(uint64_t ticks, std::function<void()> event) {
  {
    std::lock_guard lock(mutex_);
    events_.emplace(ticks, std::move(event));
    StoreNextEvent(events_.begin()->first);
  }
  NotifyWaiters();
}

// Real time moves on its own: the compare value may have passed since the
// timer's line was last looked at, and it is then no longer a deadline.
bool Core::TimerPassedUnseen(uint64_t now) const {
  const uint32_t control = timer_control_.load(std::memory_order_acquire);
  return (control & (kTimerEnable | kTimerIMask)) == kTimerEnable &&
         timer_compare_.load(std::memory_order_acquire) <= now && !line_pending(config_.timer_line);
}

bool Core::NextDeadline(uint64_t* deadline) const {
  uint64_t next = next_event_.load(std::memory_order_acquire);
  const uint32_t control = timer_control_.load(std::memory_order_acquire);
  const uint64_t compare = timer_compare_.load(std::memory_order_acquire);
  if ((control & (kTimerEnable | kTimerIMask)) == kTimerEnable && compare > Now()) next = std::min(next, compare);
  *deadline = next;
  return next != UINT64_MAX;
}

void Core::UpdateTimerLine() {
  const uint32_t control = timer_control_.load(std::memory_order_acquire);
  const bool fired = (control & kTimerEnable) != 0 && Now() >= timer_compare_.load(std::memory_order_acquire);
  if (fired && (control & kTimerIMask) == 0) {
    RaiseLine(config_.timer_line);
  } else {
    LowerLine(config_.timer_line);
  }
}

uint32_t Core::TimerReadControl() const {
  uint32_t control = timer_control_.load(std::memory_order_acquire);
  if ((control & kTimerEnable) != 0 && Now() >= timer_compare_.load(std::memory_order_acquire)) {
    control |= kTimerIStatus;
  }
  return control;
}

void Core::TimerWriteControl(uint32_t value) {
  timer_control_.store(value & (kTimerEnable | kTimerIMask), std::memory_order_release);
  UpdateTimerLine();
}

uint64_t Core::TimerReadCompare() const { return timer_compare_.load(std::memory_order_acquire); }

void Core::TimerWriteCompare(uint64_t value) {
  timer_compare_.store(value, std::memory_order_release);
  UpdateTimerLine();
}

int32_t Core::TimerReadValue() const {
  return static_cast<int32_t>(static_cast<uint32_t>(timer_compare_.load(std::memory_order_acquire) - Now()));
}

void Core::TimerWriteValue(int32_t value) {
  timer_compare_.store(Now() + static_cast<uint64_t>(static_cast<int64_t>(value)), std::memory_order_release);
  UpdateTimerLine();
}

}  // namespace simcore
