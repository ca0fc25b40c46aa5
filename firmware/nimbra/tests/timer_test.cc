/*
 * Arms one-shot and periodic timers against virtual time and compares a log of what fired and
 * when. The body given to Boot runs as kernel code during Run; the timers it arms append
 * "name@time" entries to the fixture's log, and the expectations read that log after Run returns.
 * Timers and their arguments are static because callbacks can come after the body has returned.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "nimbra/timer.h"

namespace nimbra::testing {
namespace {

using TimerTest = KernelTest;

struct Fired {
  std::vector<std::string>* log;
  const char* name;
};

// The time is read when the callback runs, not taken from the timer, so a late callback changes
// the logged number.
void Record(void* argument) {
  auto* f = static_cast<Fired*>(argument);
  f->log->push_back(std::string(f->name) + "@" + std::to_string(NBRK_timebase_get_time()));
}

TEST_F(TimerTest, DeadlineOrderAndArmingOrderForEqualDeadlines) {
  static nbrk_timer_call timers[4];
  static Fired fired[4];
  Boot([this] {
    BecomeMainThread(15);
    const char* names[4] = {"b-200", "a-100", "c-200", "d-50"};
    const uint64_t delays[4] = {200, 100, 200, 50};
    for (int i = 0; i < 4; ++i) {
      fired[i] = {&log_, names[i]};
      timers[i] = nbrk_timer_call{};
      timers[i].callback = &Record;
      timers[i].argument = &fired[i];
      // All four are armed at time 0, so deadlines equal delays. The two at 200 tie, and b runs
      // before c because it was armed first.
      NBRK_timer_call_after(&timers[i], delays[i]);
    }
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"d-50@50", "a-100@100", "b-200@200", "c-200@200"}));
}

TEST_F(TimerTest, CancellingTheHeadReprogramsForTheNext) {
  static nbrk_timer_call first, second;
  static Fired f1, f2;
  uint64_t next = 0;
  nbrk_status_t empty = 0;
  Boot([&] {
    BecomeMainThread(15);
    f1 = {&log_, "first"};
    f2 = {&log_, "second"};
    first = nbrk_timer_call{nullptr, nullptr, 0, 0, &Record, &f1};
    second = nbrk_timer_call{nullptr, nullptr, 0, 0, &Record, &f2};
    NBRK_timer_call_after(&first, 100);
    NBRK_timer_call_after(&second, 300);
    NBRK_timer_cancel(&first);
    NBRK_timer_cancel(&first);  // not armed: nothing happens
    // Read before the pause, while second is still armed, so it gives 300 and not the cancelled
    // 100.
    _nbrk_timer_next_deadline(&next);
    NBRK_scheduler_pause(1000);
    uint64_t unused;
    empty = _nbrk_timer_next_deadline(&unused);
  });
  Run();
  EXPECT_EQ(log_, std::vector<std::string>{"second@300"});
  EXPECT_EQ(next, 300u);
  EXPECT_EQ(empty, NBRK_ST_EMPTY);
  EXPECT_EQ(core().TimerReadControl() & simcore::Core::kTimerEnable, 0u);  // list empty: timer stopped
}

TEST_F(TimerTest, PeriodicTimerAdvancesByItsPeriod) {
  static nbrk_timer_call tick;
  static Fired f;
  Boot([this] {
    BecomeMainThread(15);
    f = {&log_, "tick"};
    tick = nbrk_timer_call{nullptr, nullptr, 0, 0, &Record, &f};
    NBRK_timer_call_every(&tick, 250);
    // The pause ends at 1000, the moment the fourth tick is due, and that tick is logged before
    // main cancels.
    NBRK_scheduler_pause(1000);
    NBRK_timer_cancel(&tick);
    Log("cancelled");
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"tick@250", "tick@500", "tick@750", "tick@1000", "cancelled"}));
}

// The counter's 32-bit wrap falls in the middle of a wait.
TEST_F(TimerTest, TimeOutAcrossACounterWrap) {
  std::vector<nbrk_status_t> s;
  Boot([&] {
    BecomeMainThread(15);
    static nbrk_semaphore sem;
    NBRK_semaphore_init(&sem);
    const uint64_t start = NBRK_timebase_get_time();
    s.push_back(NBRK_semaphore_wait_timeout(&sem, 2000));
    Log("waited " + std::to_string(NBRK_timebase_get_time() - start));
  });
  // Set between Boot and Run, so the body starts just below the 32-bit limit and its wait crosses
  // it. The start is then not 0, which is why the body logs a difference.
  core().AdvanceClockTo(0xFFFFFFFFull - 24 * 1000);
  Run();
  EXPECT_EQ(s, std::vector<nbrk_status_t>{NBRK_ST_TIMEOUT});
  EXPECT_EQ(log_, std::vector<std::string>{"waited 2000"});
}

// A decrementer without the method that installs the timer's handler: the
// first timer armed stops the image with the timer's own assertion.
TEST_F(TimerTest, ADecrementerWithoutAHandlerMethodStopsTheImage) {
  static const nbrk_dev_method* saved;
  saved = _nbrk_decrementer.dev.methods;
  Boot([] {
    BecomeMainThread(15);
    static nbrk_dev_method table[NBRK_DECREMENTER_SLOT_TO_TICKS + 1];
    // The other slots are copied as they are, so only the missing handler method can trip the
    // assertion.
    for (unsigned i = 0; i <= NBRK_DECREMENTER_SLOT_TO_TICKS; ++i) table[i] = saved[i];
    table[NBRK_DECREMENTER_SLOT_SET_HANDLER] = nullptr;
    _nbrk_decrementer.dev.methods = table;
    static nbrk_timer_call timer;
    timer = nbrk_timer_call{};
    timer.callback = [](void*) {};
    NBRK_timer_call_after(&timer, 10);
  });
  const simcore::RunResult result = Run();
  // The decrementer is a global that outlives this test, so its methods go back before any check.
  _nbrk_decrementer.dev.methods = saved;
  EXPECT_EQ(result, simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("ASSERTION FAILED: timer.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\t_fn != 0\n"), std::string::npos) << StopText();
}

}  // namespace
}  // namespace nimbra::testing
