// The simulated coprocessor core.
//
// One Core stands for one 64-bit core running one firmware image. The
// image's code runs in contexts (its kernel's threads, its boot code), each
// a fiber on the one host thread that runs the core; exactly one context
// runs at a time, and the image's own kernel chooses which by SwitchTo.
// Interrupts and exceptions run on the interrupted context's fiber, marked
// as interrupt or exception context, as a handler runs on the current stack
// of a real core.
//
// The core's inputs are numbered interrupt lines. Any host thread (a host
// driver, a device model) may raise or lower a line at any time; the core
// takes a pending line only at its delivery points: DeliveryPoint() (which
// kernel calls and register accesses invoke), unmasking IRQ or FIQ, and
// waiting for an interrupt. Delivery masks IRQ and FIQ, marks interrupt
// context and calls the interrupt entry the image registered; the entry
// finds out which line fired (through its interrupt controller, or
// NextPendingLine) and clears it. No host signal is involved.
//
// A line routed as FIQ (SetLineFiq) goes to the FIQ entry instead, under
// the FIQ mask: a pending FIQ line is taken whenever FIQ is unmasked, even
// with IRQ masked, and before any IRQ line. Each context has both masks;
// boot starts with both masked (as after reset), a new context with IRQ
// unmasked and FIQ masked, so an image takes FIQs only where it unmasks
// them. Every exception entry (IRQ, FIQ, supervisor call, synchronous
// exception) masks IRQ and FIQ and its return restores them, as on the
// core.
//
// Time is the core's generic timer: a counter (default 24 MHz) and one
// compare timer with an interrupt line. The counter runs on a virtual clock
// that only moves when the host steps it, or when the core waits for an
// interrupt with nothing pending and no host work in flight: it then jumps
// to the next deadline (the timer's compare value or a scheduled host
// event). A real-time mode paces the counter by the host clock instead.
//
// A fatal stop (Halt, an unhandled exception, a host stop request) ends the
// image's run: the firmware's contexts are left where they are, and the host
// sees stopped() and stop_info(). The test process keeps running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "simcore/fiber.h"
#include "simcore/time.h"

namespace simcore {

enum class ContextKind : uint8_t { kThread, kInterrupt, kException };

enum class StopReason : uint8_t {
  kNone,
  kHalted,              // the image stopped itself (fatal error, dead loop)
  kUnhandledException,  // an exception the image's entry did not resume
  kHostRequest,         // RequestStop or Shutdown from the host
  kContextExited,       // a context's entry returned
  kPoweredDown,         // PowerDown: stopped with its contexts kept, until a WarmRestart
};

const char* StopReasonName(StopReason reason);

struct StopInfo {
  StopReason reason = StopReason::kNone;
  std::string text;
};

enum class RunResult : uint8_t {
  kIdle,         // waiting for an interrupt with nothing that could wake it
  kTimeReached,  // RunUntil: waiting for an interrupt at the asked time
  kStopped,      // stopped for good (see stop_info)
};

enum class ClockMode : uint8_t { kVirtual, kRealTime };

// Exception classes (the syndrome's class field) the platform raises.
enum class ExceptionClass : uint8_t {
  kUnknown = 0x00,
  kSupervisorCall = 0x15,  // SVC from AArch64; the syndrome holds its immediate
  kInstructionAbort = 0x21,
  kPcAlignment = 0x22,
  kDataAbort = 0x25,
  kSpAlignment = 0x26,
  kSError = 0x2F,
  kBreakpoint = 0x3C,
};

struct Exception {
  ExceptionClass exception_class = ExceptionClass::kUnknown;
  uint32_t syndrome = 0;       // instruction-specific syndrome bits
  uint64_t fault_address = 0;  // data or instruction address, when known
  bool is_write = false;       // data aborts
  const char* description = "";
};

enum class ExceptionVerdict : uint8_t { kResume, kFatal };

struct CoreConfig {
  uint64_t frequency_hz = kTimeBase24MHz;
  uint64_t start_ticks = 0;  // counter value at construction
  ClockMode clock_mode = ClockMode::kVirtual;
  unsigned timer_line = 30;  // line the compare timer drives
  // Host stack of each context. Larger than any firmware stack, so that
  // sanitizer-instrumented code has room; the firmware keeps its own stack
  // records.
  std::size_t host_stack_bytes = 256 * 1024;
};

class Context;

class Core {
 public:
  static constexpr unsigned kLineCount = 1024;

  using InterruptEntry = void (*)(void* argument);
  using ExceptionEntry = ExceptionVerdict (*)(void* argument, const Exception& exception);
  using ContextEntry = void (*)(void* argument);

  explicit Core(const CoreConfig& config = {});
  ~Core();  // Shutdown(), then releases every context
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // ---- Host side --------------------------------------------------------

  // Makes entry(argument) the boot context, run when the core first runs,
  // with IRQ masked as after reset. Call once, before running.
  void Boot(ContextEntry entry, void* argument);

  // Runs the core on the calling host thread until it stops or is idle.
  // Idle: waiting for an interrupt with no line pending, no deadline, and no
  // host work in flight (while host work is in flight it waits for it).
  RunResult Run();
  // As Run, but deadlines up to `ticks` are taken, and an idle core then
  // has its clock moved to `ticks` (kTimeReached).
  RunResult RunUntil(uint64_t ticks);
  RunResult RunFor(uint64_t ticks) { return RunUntil(SaturatingAdd(Now(), ticks)); }

  // Restarts a core that powered down (PowerDown) with its contexts and
  // memory kept: the core joins its finished host thread, if any, and
  // runs a new boot context at entry(argument), IRQ masked as after reset,
  // which may switch to any kept context. Call while stopped, then Run or
  // StartThread again.
  void WarmRestart(ContextEntry entry, void* argument);

  // Runs the core on a host thread of its own until it stops; when idle it
  // waits for a line, a host event or a stop request.
  void StartThread();
  // Blocks until the core has stopped (any host thread).
  void WaitUntilStopped();
  // Asks the core to stop at its next delivery point (any host thread).
  void RequestStop();
  // RequestStop, then joins the core's own thread if it has one.
  void Shutdown();

  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  StopInfo stop_info() const;

  // Interrupt lines, from any host thread.
  void RaiseLine(unsigned line);
  void LowerLine(unsigned line);
  void SetLineLevel(unsigned line, bool asserted) { asserted ? RaiseLine(line) : LowerLine(line); }
  bool line_pending(unsigned line) const;
  // Lines start enabled; a disabled line stays pending but is not taken.
  void SetLineEnabled(unsigned line, bool enabled);
  // Lines start routed as IRQ; a line routed as FIQ is taken through the
  // FIQ entry under the FIQ mask.
  void SetLineFiq(unsigned line, bool fiq);
  bool line_fiq(unsigned line) const;

  // The host's hold on the clock: the virtual clock jumps on its own (an
  // idle core going to its next deadline) no further than `limit`;
  // UINT64_MAX (the default) lets it go anywhere. A host that holds the
  // clock at Now() is the only one to move time, so what the image does
  // between two of its steps does not depend on how fast either runs. Any
  // host thread.
  void HoldClock(uint64_t limit);
  uint64_t clock_hold() const { return clock_hold_.load(std::memory_order_acquire); }
  // Waits until the core has settled: stopped, or waiting for an interrupt
  // with no line to take, no host event due, no deadline it may jump to
  // and nothing queued in its host queue since it last looked (a look that
  // found another thread taking from the queue does not count). False when
  // it has not within `patience` (firmware spinning).
  bool WaitSettled(std::chrono::milliseconds patience);
  // A count that moves whenever the core's time does: an event run, the
  // virtual clock moved on. A core that works through its events and
  // deadlines (however slowly a loaded machine runs it) moves it; firmware
  // that spins, even through waits for an interrupt that a line ends at
  // once, does not. A host that gives up on a core that does not settle
  // gives up only once this has stood still for its patience. An event
  // under way (a device model drawing a large frame, which a loaded
  // machine may run for longer than any patience) moves it on every look:
  // it is work towards the clock's next step, not a spin. Any thread.
  uint64_t progress() const {
    if (events_running_.load(std::memory_order_relaxed) != 0) progress_.fetch_add(1, std::memory_order_relaxed);
    return progress_.load(std::memory_order_relaxed);
  }
  // Work towards the clock's next step under way outside an event, as a
  // device model does that computes a whole frame or job inside the
  // firmware's register write (a loaded machine may run it for longer
  // than any patience): between BeginWork and its EndWork progress() moves
  // on every look, as for an event under way. Pairs nest. Any thread.
  void BeginWork() { events_running_.fetch_add(1, std::memory_order_relaxed); }
  void EndWork() { events_running_.fetch_sub(1, std::memory_order_relaxed); }
  // How often the core's wait for an interrupt went to its sleep without
  // spinning, its host queue's producer having last pushed from the
  // processor the core ran on (SetHostQueue's producer_cpu). Any thread.
  uint64_t spins_left_to_host() const { return spins_left_to_host_.load(std::memory_order_relaxed); }
  // Process-wide: whether a core's wait for an interrupt spins for its
  // host before it sleeps (true, the default). A process that holds both
  // ends of the link, its host and an image served on a thread of its own
  // (a fuzzer), turns it off: on a loaded machine the spin holds a
  // processor that the host beside it needs, and the wait sleeps at once.
  static void SetHostSpin(bool spin) { host_spin_.store(spin, std::memory_order_relaxed); }

  // Host work in flight keeps the virtual clock from jumping: a host thread
  // that is about to act on the image (send a message, raise a line) holds
  // a HostWork for the duration.
  void BeginHostWork();
  void EndHostWork();
  class HostWork {
   public:
    explicit HostWork(Core& core) : core_(core) { core_.BeginHostWork(); }
    ~HostWork() { core_.EndHostWork(); }
    HostWork(const HostWork&) = delete;
    HostWork& operator=(const HostWork&) = delete;

   private:
    Core& core_;
  };

  // The host owes the image an answer: a message the image handed over
  // in memory it shares with the host, which the host has not answered
  // yet. While owes(argument) says kAnswer, an idle core's clock jumps to
  // its deadlines no further than kOwedLeadSeconds past where it was when
  // the host came to owe the answer: the image never runs more than that
  // of its time ahead of a host that owes it an answer, so an image's
  // time-out longer than that runs out only when a host's step lets the
  // clock on (LetClockRunWhileOwed), never while the host has not looked.
  // kWork is work in flight with the host that the host does at once and
  // the image has no time-out for (a grant of shared memory): the clock
  // does not jump at all until the host has done it (or a host's step
  // lets it on), so how far the image's time moves does not depend on
  // how fast the host answers. owes runs on the core's thread where it
  // would wait; an answer written in memory without a ring is seen within
  // a millisecond of the host's time. Set before the core runs; null
  // removes it.
  static constexpr uint64_t kOwedLeadSeconds = 60;
  enum class HostOwed : uint8_t { kNothing, kAnswer, kWork };
  using HostOwes = HostOwed (*)(void* argument);
  void SetHostOwes(HostOwes owes, void* argument);
  // A host's step (ADVANCE_CLOCK): while the host owes an answer the clock
  // may still jump, up to `limit`. Any host thread.
  void LetClockRunWhileOwed(uint64_t limit);
  // A host's step the core takes itself, begun on the core's thread (where
  // it takes its host queue): a held clock is let go as far as `target`
  // and held there again, the clock may run there while the host owes an
  // answer, and once the core has settled at the target (waiting for an
  // interrupt, or a poll loop settled, with nothing due up to it)
  // done(argument, counter) runs on the core's thread. One step at a time.
  // FinishHostStep ends the step under way from another thread (a core
  // that does not settle, or has stopped): the clock goes to the target
  // directly and done runs there; false when no step was under way.
  using HostStepDone = void (*)(void* argument, uint64_t counter);
  void BeginHostStep(uint64_t target, HostStepDone done, void* argument);
  bool FinishHostStep();

  // A queue of host work that the core takes itself, at its delivery
  // points and while it waits for an interrupt (the ring of a host link in
  // memory shared with the host's process): it holds work while
  // *produced differs from *consumed. drain(argument, one) takes what it
  // can (one unit of work when `one`) and says whether it took any, or
  // that another host thread is taking from the queue at that moment (the
  // virtual clock then waits for it, as for HostWork). Another thread that
  // takes work from the queue calls HostQueueChanged afterwards. With
  // when_idle the core takes the queue only where it would otherwise idle
  // (waiting for an interrupt with nothing to take), one unit at a time,
  // running to that point again after each unit that gave it a line to
  // take: work queued while it runs finds it where its run leads to,
  // whenever the work came, as for a host that holds the clock and sends
  // each unit once the core settled. With a doorbell word and its
  // sleeping flag (the ring's, in the shared page), the core's wait for an
  // interrupt sleeps on that word (a futex shared between processes)
  // instead of its condition variable: it counts itself in the flag, so a
  // producer that rings the word when the flag is up wakes the core
  // itself, and everything else that wakes the wait rings the word too.
  // With `written` (a queue whose units carry their own mark, as the
  // ring's entries carry their stamp), written(argument, index) says
  // whether the unit of index `index` is there, reading that unit alone:
  // the core's delivery points and its spin look at the next unit that
  // way, without the producer's index (whose cache line would be a second
  // transfer from the producer's processor); the producer's index is still
  // read where the core would wait, so a producer that moves its index
  // without marking the unit is still seen (and its queue drained).
  // With producer_cpu (the ring's word where its producer says which
  // processor it last pushed from, + 1; 0: not said) the core's spin
  // before it sleeps gives up at once when that is the processor the core
  // runs on: the producer, there too, runs only once the core gives the
  // processor up.
  // Set before the core runs; null pointers remove it.
  enum class HostQueueTake : uint8_t { kNothing, kTook, kBusy };
  using HostQueueDrain = HostQueueTake (*)(void* argument, bool one);
  using HostQueueWritten = bool (*)(void* argument, uint32_t index);
  void SetHostQueue(const std::atomic<uint32_t>* produced, const std::atomic<uint32_t>* consumed,
                    HostQueueDrain drain, void* argument, bool when_idle = false,
                    std::atomic<uint32_t>* doorbell = nullptr, std::atomic<uint32_t>* sleeping = nullptr,
                    HostQueueWritten written = nullptr, const std::atomic<uint32_t>* producer_cpu = nullptr);
  void HostQueueChanged();

  // The counter (CNTPCT) as the core would read it now. Inline: the
  // kernel's time accounting reads it on every masking and every switch.
  uint64_t Now() const {
    if (config_.clock_mode == ClockMode::kRealTime) return RealTimeNow();
    return counter_.load(std::memory_order_acquire);
  }
  // Moves virtual time on by `ticks`, running the host events that fall due
  // on the way, each at its own time. Any host thread; not from an event.
  void AdvanceClock(uint64_t ticks);
  void AdvanceClockTo(uint64_t ticks);
  // Runs `event` on the host side when the counter reaches `ticks` (at once,
  // at the next chance, when that has passed). Events of equal time run in
  // the order scheduled. Device models use this for their own timing.
  void ScheduleAt(uint64_t ticks, std::function<void()> event);

  uint64_t frequency() const { return config_.frequency_hz; }
  const CoreConfig& config() const { return config_; }

  // ---- Firmware side: only code running on this core -------------------

  // The core whose firmware runs on the calling host thread, or null.
  static Core* Current();

  // A new thread context, started at entry(argument) with IRQ unmasked and
  // FIQ masked the first time it is switched to. Null when no host stack
  // can be had.
  Context* CreateContext(ContextEntry entry, void* argument, std::size_t stack_bytes_hint = 0);
  // Releases a context that is not running.
  void DestroyContext(Context* context);
  Context* current_context() const { return current_; }
  Context* boot_context() const { return boot_; }
  // Saves the running context's CPU state (IRQ and FIQ masks, context
  // kind) and resumes `to` in the state it was left in. Inline, with
  // SupervisorCall: a kernel's every thread switch runs both.
  inline void SwitchTo(Context* to);

  ContextKind context_kind() const { return cpu_.kind; }
  bool in_thread_context() const { return cpu_.kind == ContextKind::kThread; }
  bool irq_masked() const { return cpu_.irq_masked; }
  // Masks IRQ and returns whether it was masked before.
  bool MaskIrq() {
    const bool was = cpu_.irq_masked;
    cpu_.irq_masked = true;
    return was;
  }
  // Unmasks IRQ; a delivery point.
  void UnmaskIrq() {
    cpu_.irq_masked = false;
    DeliveryPoint();
  }
  void RestoreIrq(bool was_masked) { was_masked ? (void)MaskIrq() : UnmaskIrq(); }
  bool fiq_masked() const { return cpu_.fiq_masked; }
  // Masks FIQ and returns whether it was masked before.
  bool MaskFiq() {
    const bool was = cpu_.fiq_masked;
    cpu_.fiq_masked = true;
    return was;
  }
  // Unmasks FIQ; a delivery point.
  void UnmaskFiq() {
    cpu_.fiq_masked = false;
    DeliveryPoint();
  }
  void RestoreFiq(bool was_masked) { was_masked ? (void)MaskFiq() : UnmaskFiq(); }
  // True while the FIQ entry runs (and in what it calls).
  bool in_fiq() const { return cpu_.in_fiq; }

  // Takes pending interrupts (FIQ lines when FIQ is unmasked, then IRQ
  // lines when IRQ is unmasked), due host events and a host stop request.
  // Kernels call it on every kernel call, so the common case (nothing to
  // do) is a few loads.
  void DeliveryPoint() {
    const uint64_t attention = attention_.load(std::memory_order_relaxed);
    if (attention == 0 || (attention == kAttentionQueue && !HostQueueNextWritten())) return;
    DeliveryPointSlow();
  }
  // Waits until an enabled line (IRQ or FIQ) is pending, even with both
  // masked, as WFI does, jumping the virtual clock when nothing else can
  // happen.
  void WaitForInterrupt();
  // One round of a loop that polls for what only another processor changes
  // (a shared register, shared memory): takes what is deliverable. On a
  // core of its own thread the host runs beside it (the round does not yield).
  // On a core the host runs step by step (Run, RunUntil), the second round
  // within one run has seen everything the host did before the run, so
  // nothing it polls changes until the host's next step: as in a wait for
  // an interrupt, the clock goes to the next deadline within the run's
  // limit, or the core yields to the host; the loop looks again after.
  // On a core of its own thread the second round since the host began to
  // wait for it (WaitSettled) counts as settled the same way, and with the
  // clock held short of the next deadline it goes to the hold at most.
  // There a round that finds nothing changed since the last sleeps until
  // something that may change what the loop polls happens: a line, a host
  // event, host work or its queue, the clock's hold, a settle, a stop, or
  // the host's HostWrote. What the host writes in memory without a word
  // is seen after a sleep that doubles from kMinPollSleepNs to
  // kMaxPollSleepNs while nothing comes, so a loop waiting for its host
  // costs next to no processor time.
  void PollPause();
  static constexpr int64_t kMinPollSleepNs = 50'000, kMaxPollSleepNs = 8'000'000;
  // The host wrote what a firmware loop may poll (a register the image
  // shares with it): a poll loop asleep in PollPause looks again. Any host
  // thread.
  void HostWrote() { WakeWaiters(); }
  // The lowest enabled pending line of the interrupt being taken, or -1:
  // FIQ lines while the FIQ entry runs on this core, IRQ lines otherwise
  // (and on host threads).
  int NextPendingLine() const;
  // Tests only: probe(argument) runs on the core's thread in each round of
  // WaitForInterrupt, just before it reads its next deadline, so a test can
  // act from there as another thread would at that moment. Set before
  // running.
  void SetWaitProbeForTest(void (*probe)(void*), void* argument);

  void SetInterruptEntry(InterruptEntry entry, void* argument);
  // The entry an FIQ line is taken through; without one an FIQ stops the
  // core.
  void SetFiqEntry(InterruptEntry entry, void* argument);
  void SetExceptionEntry(ExceptionEntry entry, void* argument);
  // A synchronous exception at the current point of the running context:
  // runs the exception entry in exception context with IRQ and FIQ masked and
  // returns when the entry resumes; stops the core otherwise.
  void TakeException(const Exception& exception);
  // Runs handler(argument) as a supervisor call: in exception context with
  // IRQ and FIQ masked; the handler may switch contexts. Returning restores
  // the caller's state, then interrupts are taken if the caller has them
  // unmasked.
  inline void SupervisorCall(void (*handler)(void*), void* argument);

  // Stops the image for good: records reason and text and leaves the
  // firmware, which never runs again.
  [[noreturn]] void Halt(StopReason reason, std::string_view text);
  // Stops the core as Halt does (reason kPoweredDown), but keeps the
  // running context: it returns when, after a WarmRestart, the firmware
  // switches back to that context.
  void PowerDown(std::string_view text);

  // Where a suspended context's frame chain starts, and its host stack, so
  // that the kernel can take backtraces of its threads.
  uintptr_t context_frame_pointer(const Context* context) const;
  const void* context_stack_low(const Context* context) const;
  std::size_t context_stack_size(const Context* context) const;

  // ---- Generic timer (system registers) --------------------------------
  static constexpr uint32_t kTimerEnable = 1u << 0;
  static constexpr uint32_t kTimerIMask = 1u << 1;
  static constexpr uint32_t kTimerIStatus = 1u << 2;

  uint64_t ReadCounter() const { return Now(); }  // CNTPCT
  uint32_t TimerReadControl() const;              // CNTP_CTL
  void TimerWriteControl(uint32_t value);
  uint64_t TimerReadCompare() const;  // CNTP_CVAL
  void TimerWriteCompare(uint64_t value);
  int32_t TimerReadValue() const;  // CNTP_TVAL: compare - counter
  void TimerWriteValue(int32_t value);

 private:
  struct CpuState {
    bool irq_masked = true;
    ContextKind kind = ContextKind::kThread;
    bool fiq_masked = true;
    bool in_fiq = false;
  };
  friend class Context;

  RunResult RunInternal(uint64_t limit, bool return_when_idle);
  // Whether the unit after the consumed ones is there: by its own mark
  // when the queue has one (one cache line), else by the indexes.
  bool HostQueueNextWritten() const {
    if (queue_produced_ == nullptr) return false;
    const uint32_t consumed = queue_consumed_->load(std::memory_order_acquire);
    if (queue_written_ != nullptr) return queue_written_(queue_argument_, consumed);
    return queue_produced_->load(std::memory_order_acquire) != consumed;
  }
  // The same, and by the indexes when the mark says nothing is there.
  bool HostQueueHasWork() const {
    if (queue_produced_ == nullptr) return false;
    const uint32_t consumed = queue_consumed_->load(std::memory_order_acquire);
    if (queue_written_ != nullptr && queue_written_(queue_argument_, consumed)) return true;
    return queue_produced_->load(std::memory_order_acquire) != consumed;
  }
  // Where the wait for an interrupt looks at the queue: the producer's
  // index it has looked up to. When the next unit's mark says it is there
  // (the wait takes it now), the consumer's index stands for it: a spin
  // from there ends at once and the wait looks again, so no unit is
  // counted as looked at that was not taken.
  uint32_t HostQueueLookedAt() const {
    if (queue_written_ != nullptr) {
      const uint32_t consumed = queue_consumed_->load(std::memory_order_acquire);
      if (queue_written_(queue_argument_, consumed)) return consumed;
    }
    return HostQueueProduced();
  }
  // Whether the producer went past `looked_at` (the spin's test).
  bool HostQueueMovedFrom(uint32_t looked_at) const {
    if (queue_written_ != nullptr) return queue_written_(queue_argument_, looked_at) || HostQueueNextWritten();
    return HostQueueProduced() != looked_at;
  }
  // Takes all the queue holds; true when another thread is taking from it.
  bool DrainHostQueue() {
    return HostQueueHasWork() && queue_drain_(queue_argument_, false) == HostQueueTake::kBusy;
  }
  bool TakeHostQueueWhenIdle();
  uint32_t HostQueueProduced() const {
    return queue_produced_ != nullptr ? queue_produced_->load(std::memory_order_acquire) : 0;
  }
  void DeliveryPointSlow();
  static void ContextMain(void* context);
  void DeliverInterrupts();
  bool HasDeliverableLine() const;
  int NextLine(bool fiq) const;
  void RunDueEvents();
  void UpdateTimerLine();
  bool NextDeadline(uint64_t* deadline) const;
  bool TimerPassedUnseen(uint64_t now) const;
  uint64_t RealTimeNow() const;
  void WakeWaiters();
  void NotifyWaiters();
  void RingDoorbellWord();
  // The wait of WaitForInterrupt on the host queue's doorbell word, until
  // woken() holds, the queue's producer moved on from `looked_at` or (when
  // not 0) the host's monotonic clock reaches until_ns.
  template <typename Woken>
  void SleepOnDoorbell(std::unique_lock<std::mutex>& lock, const Woken& woken, uint32_t looked_at, int64_t until_ns);
  void YieldToHost(RunResult result);
  void HaltIfStopRequested();
  void PollPauseOnOwnThread(bool took, uint32_t looked_at);
  // PollPause's sleep on its own thread, `looked_at` the host queue's
  // producer index where the round looked.
  void PollSleep(uint32_t looked_at);
  // WaitForInterrupt with a host queue, before it sleeps: true when
  // changed() held (the queue's producer moved on, or what wakes the wait
  // changed) within the spin bound, adapted as a ring's consumer adapts
  // it to how soon work came before, with the same longest bound: a host
  // that hands its clock round several images comes back to this one
  // after the others' steps, often within a hundred microseconds, and a
  // core asleep then waits for its wake-up as well (on a machine whose
  // processors are all busy, a millisecond or more). The core counts as
  // settled while it spins, as while it sleeps, so a host that waits for
  // it to settle does not wait for the spin. It never yields: on a machine with more busy tasks than processors a
  // spin of yields hands the processor round every task and starves them;
  // past the short spin the core sleeps. Nor does it spin on when the
  // host last pushed from the processor the core runs on (the host, there
  // too, cannot push while the core spins): it sleeps at once, and the
  // bound stays as it was (what comes then says nothing of how long a
  // spin would have waited for it).
  template <typename Changed>
  bool SpinForHost(const Changed& changed);
  // Whether the host queue's producer last pushed from the calling
  // thread's processor (SetHostQueue's producer_cpu).
  bool HostPushedFromHere() const;
  static constexpr int64_t kMinHostSpinNs = 2'000, kMaxHostSpinNs = 200'000;
  static constexpr int64_t kOwedLookNs = 1'000'000;  // how often an owed answer is looked for
  int64_t host_spin_ns_ = kMinHostSpinNs;  // the core's thread only
  static inline std::atomic<bool> host_spin_{true};  // SetHostSpin
  std::atomic<uint64_t> spins_left_to_host_{0};
  bool host_spin_kept_ = false;  // the last spin gave up on the host's processor (the core's thread only)

  const CoreConfig config_;

  // Firmware side: touched only by the host thread running the core.
  CpuState cpu_;
  Context* current_ = nullptr;
  Context* boot_ = nullptr;
  std::vector<std::unique_ptr<Context>> contexts_;
  InterruptEntry interrupt_entry_ = nullptr;
  void* interrupt_argument_ = nullptr;
  InterruptEntry fiq_entry_ = nullptr;
  void* fiq_argument_ = nullptr;
  ExceptionEntry exception_entry_ = nullptr;
  void* exception_argument_ = nullptr;
  Fiber host_fiber_;  // the host thread that is running the core
  bool running_ = false;
  uint64_t run_limit_ = 0;
  bool return_when_idle_ = true;
  RunResult yield_result_ = RunResult::kIdle;
  uint64_t run_serial_ = 0;   // runs started (Run, RunUntil, StartThread)
  uint64_t poll_run_ = 0;     // the run of the last PollPause round
  uint64_t poll_epoch_ = 0;   // the settle epoch of the last round (own thread)
  // Own thread: poll_changes_ when the last round ended, and the next
  // sleep's bound.
  uint64_t poll_changes_seen_ = 0;
  int64_t poll_sleep_ns_ = kMinPollSleepNs;

  // Lines: one bit each, written by any thread.
  static constexpr unsigned kLineWords = kLineCount / 64;
  std::atomic<uint64_t> pending_[kLineWords] = {};
  std::atomic<uint64_t> enabled_[kLineWords];
  std::atomic<uint64_t> fiq_[kLineWords] = {};  // routed as FIQ
  // What a delivery point may have to take, in one word so that the common
  // case (nothing) is one load: the count of pending lines in the low 32
  // bits, and a flag each for a host stop request, a host event scheduled
  // (next_event_ below UINT64_MAX), the real-time clock (whose timer line
  // follows the host's clock) and a host queue the delivery points look at
  // (one not taken only when idle).
  static constexpr uint64_t kAttentionLines = 0xFFFF'FFFFull;
  static constexpr uint64_t kAttentionStop = 1ull << 32, kAttentionEvent = 1ull << 33,
                            kAttentionRealTime = 1ull << 34, kAttentionQueue = 1ull << 35;
  std::atomic<uint64_t> attention_{0};
  unsigned PendingCount() const {
    return static_cast<unsigned>(attention_.load(std::memory_order_acquire) & kAttentionLines);
  }
  void SetAttention(uint64_t flag, bool on) {
    on ? attention_.fetch_or(flag, std::memory_order_seq_cst) : attention_.fetch_and(~flag, std::memory_order_seq_cst);
  }
  // Stores next_event_ (under mutex_) with its flag.
  void StoreNextEvent(uint64_t ticks) {
    next_event_.store(ticks);
    SetAttention(kAttentionEvent, ticks != UINT64_MAX);
  }

  // Clock and timer.
  std::atomic<uint64_t> counter_;  // virtual mode; offset in real-time mode
  int64_t realtime_origin_ns_ = 0;
  std::atomic<uint32_t> timer_control_{0};
  std::atomic<uint64_t> timer_compare_{0};
  std::mutex advance_mutex_;  // one clock advance at a time

  // Shared host/core state guarded by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<uint64_t, std::function<void()>> events_;
  std::atomic<uint64_t> next_event_{UINT64_MAX};
  std::atomic<unsigned> host_work_{0};  // changed under mutex_; read bare by SpinForHost
  std::atomic<unsigned> waiters_{0};
  // Counts every wake of the waiters (whether any waits or not): what a
  // poll loop's sleep ends on.
  std::atomic<uint64_t> poll_changes_{0};
  std::atomic<uint64_t> clock_hold_{UINT64_MAX};
  // While the core waits for an interrupt with nothing to do: what it saw
  // when it began to wait (next host event, clock hold), for WaitSettled.
  bool idle_ = false;
  uint64_t idle_event_ = 0, idle_hold_ = 0;
  // WaitSettled calls begun; the epoch in which a poll loop looked twice
  // with nothing to take and nothing it could jump to (own thread).
  std::atomic<uint64_t> settle_epoch_{1};
  mutable std::atomic<uint64_t> progress_{0};
  // Events being run now (AdvanceClockTo), on any thread, and work under
  // way outside them (BeginWork).
  std::atomic<uint32_t> events_running_{0};
  uint64_t poll_settled_ = 0;
  std::condition_variable settled_;
  std::condition_variable stopped_cv_;  // WaitUntilStopped: woken only by a stop
  // The host queue (SetHostQueue), and how often another thread took from
  // it (under mutex_), which wakes a wait that found work left.
  const std::atomic<uint32_t>* queue_produced_ = nullptr;
  const std::atomic<uint32_t>* queue_consumed_ = nullptr;
  HostQueueDrain queue_drain_ = nullptr;
  void* queue_argument_ = nullptr;
  bool queue_when_idle_ = false;
  std::atomic<uint32_t>* queue_doorbell_ = nullptr;
  std::atomic<uint32_t>* queue_sleeping_ = nullptr;
  HostQueueWritten queue_written_ = nullptr;
  const std::atomic<uint32_t>* queue_producer_cpu_ = nullptr;
  std::atomic<uint64_t> queue_changes_{0};
  uint32_t idle_produced_ = 0;        // *queue_produced_ when the core last looked, before it idled
  uint64_t idle_queue_changes_ = 0;  // and queue_changes_ then
  bool idle_queue_busy_ = false;     // and whether another thread held the queue
  void (*wait_probe_)(void*) = nullptr;
  void* wait_probe_argument_ = nullptr;
  HostOwes owes_ = nullptr;
  void* owes_argument_ = nullptr;
  std::atomic<uint64_t> owed_limit_{0};
  // The counter when the host came to owe an answer; UINT64_MAX: it owes
  // none (the core's thread only).
  uint64_t owed_since_ = UINT64_MAX;
  // How far the clock may jump on its own now (the core's thread):
  // UINT64_MAX unless the host owes an answer, and then the lead past
  // owed_since_ (none for work in flight), or as far as the host's last
  // step let it.
  uint64_t OwedLimit();
  // The host's step under way (BeginHostStep): whoever ends it first
  // (the core at its target, or FinishHostStep) clears the flag.
  std::atomic<bool> host_step_pending_{false};
  uint64_t host_step_target_ = 0;
  HostStepDone host_step_done_ = nullptr;
  void* host_step_argument_ = nullptr;
  // On the core's thread where it has settled: ends the step under way
  // once the clock has reached its target; true when it did.
  bool HostStepReached();
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> stopped_{false};
  StopInfo stop_info_;
  std::thread thread_;
};

// A context of the core: its fiber and the CPU state it was left in.
class Context {
 public:
  Fiber fiber;
  Core::CpuState saved;
  Core* core = nullptr;
  Core::ContextEntry entry = nullptr;
  void* argument = nullptr;
};

inline void Core::SwitchTo(Context* to) {
  Context* from = current_;
  if (to == nullptr || to == from) return;
  from->saved = cpu_;
  current_ = to;
  cpu_ = to->saved;
  Fiber::Switch(&from->fiber, &to->fiber);
}

inline void Core::SupervisorCall(void (*handler)(void*), void* argument) {
  const CpuState caller = cpu_;
  cpu_ = CpuState{true, ContextKind::kException};
  handler(argument);
  cpu_ = caller;
  DeliveryPoint();
}

}  // namespace simcore
