// The force-wake lines on a booted kernel against their model: asserts
// nest and the line drops at the last deassert; an unbalanced deassert,
// a line held past its maximum on-time and a release over the duty-cycle
// limit stop the image; the watchdog can be switched off and on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_case.h"
#include "Kavren/RunLoop.h"
#include "Kavren/dram_access.h"
#include "Kavren/psm.h"
#include "Kavren/reports.h"
#include "nimbra/semaphore.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"
#include "sensorhub/force_wake.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kBase = 0x2'4A9A'0000;

class ForceWakeTest : public kavren_test::KernelCaseTest {
 public:
  ForceWakeTest() { soc::Bus::Current()->Attach(kBase, model_); }
  ~ForceWakeTest() override { soc::Bus::Current()->Detach(model_); }

  void Start(uint64_t max_on_us, uint32_t duty, std::function<void(KavrenForceWakeLine*)> body) {
    body_ = std::move(body);
    max_on_ = max_on_us;
    duty_ = duty;
    auto main = [this] {
      BecomeMainThread(15);
      static KavrenForceWakeLine line;
      line = KavrenForceWakeLine{};
      line.name = "DRAM";
      line.physical = kBase + 4;
      line.max_on_us = max_on_;
      line.duty_limit = duty_;
      KAVREN_force_wake_control(&line, 1, nullptr, nullptr);
      body_(&line);
    };
    if (BootCase(main)) soc::Bus::Current()->Attach(kBase, model_);
    Run();
  }
  static void Pass(uint64_t us) { kavren_test::PassUs(us); }

  sensorhub::ForceWakeLines model_;
  std::function<void(KavrenForceWakeLine*)> body_;
  uint64_t max_on_ = 0;
  uint32_t duty_ = 0;
};

TEST_F(ForceWakeTest, AssertsNestAndTheLineDropsAtTheLast) {
  std::vector<bool> levels;
  std::vector<uint32_t> held;
  Start(0, 0, [&](KavrenForceWakeLine* line) {
    auto note = [&] {
      levels.push_back(model_.level(1));
      held.push_back(KAVREN_force_wake_control(line, 30, nullptr, nullptr));
    };
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    KAVREN_force_wake_control(line, 25, nullptr, nullptr);
    note();
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
    note();  // one user still holds it
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
    note();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(levels, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(held, (std::vector<uint32_t>{0, 0, 0x80000007}));
  EXPECT_EQ(model_.asserts(1), 1u);
  EXPECT_EQ(model_.releases(1), 1u);
}

TEST_F(ForceWakeTest, ADeassertWithoutAnAssertStopsTheImage) {
  Start(0, 0, [&](KavrenForceWakeLine* line) { KAVREN_force_wake_control(line, 21, nullptr, nullptr); });
  EXPECT_EQ(StopText(), "Unbalanced force_wakeup_deassert");
}

TEST_F(ForceWakeTest, ALineHeldPastItsMaximumOnTimeStopsTheImage) {
  uint64_t asserted = 0;
  Start(50000, 0, [&](KavrenForceWakeLine* line) {
    asserted = NBRK_timebase_get_time();
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    Pass(100000);
  });
  EXPECT_EQ(StopText(), "DRAM wdog (on > 50ms)");
  EXPECT_NEAR(double(NowUs() - asserted), 50000.0, 1000.0);
}

TEST_F(ForceWakeTest, TheWatchdogCanBeHeldOffAndRunsAgainFromItsEnable) {
  uint64_t enabled = 0;
  bool survived = false;
  Start(50000, 0, [&](KavrenForceWakeLine* line) {
    KAVREN_force_wake_watchdog(line, false);
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    Pass(200000);
    survived = true;
    enabled = NBRK_timebase_get_time();
    KAVREN_force_wake_watchdog(line, true);
    Pass(100000);
  });
  EXPECT_TRUE(survived);
  EXPECT_EQ(StopText(), "DRAM wdog (on > 50ms)");
  EXPECT_NEAR(double(NowUs() - enabled), 50000.0, 1000.0);
}

TEST_F(ForceWakeTest, AReleaseOverTheDutyCycleLimitStopsTheImage) {
  bool first_release = false;
  Start(0, 50, [&](KavrenForceWakeLine* line) {
    Pass(30000);  // off 30 ms
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    Pass(10000);  // on 10 ms: 25 %
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
    first_release = true;
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    Pass(40000);  // on 50 of 80 ms: 62 %
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
  });
  EXPECT_TRUE(first_release);
  EXPECT_EQ(StopText(), "DRAM wdog (duty cycle > 50%)");
}


// The host-memory window: mapped by its first user and unmapped by its
// last; a release with no user stops the image.
std::vector<std::string> g_window_log;
const KavrenDramWindow kWindow = {
    [] { return uint64_t{0x12345F00}; },
    [](uint64_t page, uint64_t pages) -> uint32_t {
      g_window_log.push_back("map " + std::to_string(page) + " " + std::to_string(pages));
      return 0;
    },
    [](uint64_t pages) -> uint32_t {
      g_window_log.push_back("unmap " + std::to_string(pages));
      return 0;
    }};

TEST_F(ForceWakeTest, TheHostMemoryWindowIsMappedWhileItHasUsers) {
  g_window_log.clear();
  std::vector<uint32_t> users;
  Start(0, 0, [&](KavrenForceWakeLine*) {
    DRAMAccess::reset();
    DRAMAccess::setWindow(&kWindow);
    DRAMAccess::acquire();
    DRAMAccess::acquire();
    users.push_back(DRAMAccess::users());
    DRAMAccess::release();
    users.push_back(DRAMAccess::mapped());
    DRAMAccess::release();
    users.push_back(DRAMAccess::mapped());
    DRAMAccess::release();  // none left
  });
  EXPECT_EQ(StopText(), "unbalanced refcount");
  EXPECT_EQ(users, (std::vector<uint32_t>{2, 1, 0}));
  const uint64_t pages = (0xF00 + 42394 + 4095) / 4096;
  EXPECT_EQ(g_window_log, (std::vector<std::string>{"map " + std::to_string(0x12345000) + " " + std::to_string(pages),
                                                    "unmap " + std::to_string(pages)}));
}

// The window's 42394 bytes from the address's offset in its page: an end
// exactly on a page's end takes no page more, one byte past it one more.
uint64_t g_window_physical;
const KavrenDramWindow kPlacedWindow = {
    [] { return g_window_physical; },
    [](uint64_t page, uint64_t pages) -> uint32_t {
      g_window_log.push_back("map " + std::to_string(page) + " " + std::to_string(pages));
      return 0;
    },
    [](uint64_t pages) -> uint32_t {
      g_window_log.push_back("unmap " + std::to_string(pages));
      return 0;
    }};

TEST_F(ForceWakeTest, TheWindowTakesThePagesFromItsOffsetToItsEnd) {
  struct Case {
    uint64_t physical;
    uint64_t pages;
  };
  const Case cases[] = {{0x80000000, 11}, {0x80000A66, 11}, {0x80000A67, 12}, {0x80000FFF, 12}};
  for (const Case& c : cases) {
    g_window_log.clear();
    g_window_physical = c.physical;
    Start(0, 0, [&](KavrenForceWakeLine*) {
      DRAMAccess::reset();
      DRAMAccess::setWindow(&kPlacedWindow);
      DRAMAccess::acquire();
      DRAMAccess::release();
    });
    ASSERT_FALSE(stopped()) << StopText();
    const std::string pages = std::to_string(c.pages);
    EXPECT_EQ(g_window_log, (std::vector<std::string>{"map " + std::to_string(c.physical & ~uint64_t{0xFFF}) + " " + pages,
                                                      "unmap " + pages}))
        << c.physical;
  }
}

// While the host is in power state 16 the window is held and the
// host-memory line's watchdog is off; leaving 16 lets it run again.
TEST_F(ForceWakeTest, TheHostInStateSixteenHoldsTheWindowAndTheLineWatchdog) {
  std::vector<uint32_t> held;
  uint64_t left = 0;
  Start(50000, 0, [&](KavrenForceWakeLine* line) {
    DRAMAccess::reset();
    KAVREN_set_force_wake_lines(line, 1);
    DRAMAccess::hostPowerChanged(nullptr, 0, 9);  // not 16: nothing to give back
    DRAMAccess::hostPowerChanged(nullptr, 9, 16);
    DRAMAccess::hostPowerChanged(nullptr, 16, 16);  // no change
    held.push_back(DRAMAccess::users());
    held.push_back(DRAMAccess::inhibitWord());
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    Pass(100000);  // the watchdog is held off
    held.push_back(1000);
    left = NBRK_timebase_get_time();
    DRAMAccess::hostPowerChanged(nullptr, 16, 9);
    held.push_back(DRAMAccess::users());
    held.push_back(DRAMAccess::inhibitWord());
    Pass(100000);
  });
  EXPECT_EQ(held, (std::vector<uint32_t>{1, 1, 1000, 0, 0}));
  EXPECT_EQ(StopText(), "DRAM wdog (on > 50ms)");
  EXPECT_NEAR(double(NowUs() - left), 50000.0, 1000.0);
}


// The application's hold (bit 1) and the host's state 16 (bit 0) share the
// line's watchdog: it runs again only once neither holds it; a repeated
// hold or release changes nothing.
TEST_F(ForceWakeTest, TheApplicationsHoldKeepsTheLineWatchdogOffPastTheHostsState) {
  std::vector<uint32_t> words;
  Start(50000, 0, [&](KavrenForceWakeLine* line) {
    DRAMAccess::reset();
    KAVREN_set_force_wake_lines(line, 1);
    DRAMAccess::hostPowerChanged(nullptr, 9, 16);
    DRAMAccess::holdWatchdog(true);
    DRAMAccess::holdWatchdog(true);
    words.push_back(DRAMAccess::inhibitWord());
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    DRAMAccess::hostPowerChanged(nullptr, 16, 9);
    words.push_back(DRAMAccess::inhibitWord());
    Pass(100000);  // still held off by the application
    DRAMAccess::holdWatchdog(false);
    DRAMAccess::holdWatchdog(false);
    words.push_back(DRAMAccess::inhibitWord());
    Pass(100000);
  });
  EXPECT_EQ(words, (std::vector<uint32_t>{3, 2, 0}));
  EXPECT_EQ(StopText(), "DRAM wdog (on > 50ms)");
}

// A host-memory request raises the "DRAM" line and its answer signals the
// host-memory source; the release drops the line again.
TEST_F(ForceWakeTest, AHostMemoryRequestHoldsTheDramLineUntilItsRelease) {
  std::vector<bool> levels;
  std::vector<uint8_t> pending;
  Start(0, 0, [&](KavrenForceWakeLine* line) {
    KAVREN_set_force_wake_lines(line, 1);
    static DRAMRunLoopEventSource source;
    DRAMRunLoopEventSource::init(&source, nullptr, nullptr);
    DRAMRunLoopEventSource::request(&source);
    Pass(500);
    levels.push_back(model_.level(1));
    pending.push_back(source.source.base.pending);
    DRAMRunLoopEventSource::release(&source);
    levels.push_back(model_.level(1));
  });
  EXPECT_EQ(levels, (std::vector<bool>{true, false}));
  EXPECT_EQ(pending, (std::vector<uint8_t>{1}));
}

// A late acknowledgement: operation 25 calls its client once, from the
// retry check, when the other side answers; a release before then drops
// the call; an assert delay acknowledges a line that never answers;
// operation 27 waits out the delay, or returns at once on an answered line.
TEST_F(ForceWakeTest, ALateAcknowledgementStillCallsTheClientOnce) {
  static int calls;
  calls = 0;
  auto woken = [](void*) { ++calls; };
  std::vector<int> seen;
  std::vector<uint32_t> st;
  uint64_t waited = 0;
  Start(0, 0, [&](KavrenForceWakeLine* line) {
    line->retry_us = 100;
    model_.HoldAcknowledge(1, true);
    st.push_back(KAVREN_force_wake_control(line, 25, woken, nullptr));
    Pass(500);
    seen.push_back(calls);                                          // 0: not acknowledged
    st.push_back(KAVREN_force_wake_control(line, 24, nullptr, nullptr));  // not yet
    model_.HoldAcknowledge(1, false);
    Pass(150);
    seen.push_back(calls);  // 1: the next check
    Pass(500);
    seen.push_back(calls);  // still 1
    st.push_back(KAVREN_force_wake_control(line, 21, nullptr, nullptr));
    // Released before the answer: the call is dropped.
    model_.HoldAcknowledge(1, true);
    st.push_back(KAVREN_force_wake_control(line, 25, woken, nullptr));
    st.push_back(KAVREN_force_wake_control(line, 21, nullptr, nullptr));
    model_.HoldAcknowledge(1, false);
    Pass(500);
    seen.push_back(calls);  // still 1
    // An assert delay stands for the answer.
    model_.HoldAcknowledge(1, true);
    line->assert_delay_us = 300;
    st.push_back(KAVREN_force_wake_control(line, 25, woken, nullptr));
    Pass(200);
    seen.push_back(calls);  // 1: the delay runs
    Pass(250);
    seen.push_back(calls);  // 2
    st.push_back(KAVREN_force_wake_control(line, 24, nullptr, nullptr));
    st.push_back(KAVREN_force_wake_control(line, 21, nullptr, nullptr));
    st.push_back(KAVREN_force_wake_control(line, 24, nullptr, nullptr));  // released: no longer
    const uint64_t t0 = NBRK_timebase_get_time();
    st.push_back(KAVREN_force_wake_control(line, 27, nullptr, nullptr));  // waits the delay
    waited = NBRK_timebase_get_time() - t0;
    st.push_back(KAVREN_force_wake_control(line, 21, nullptr, nullptr));
    model_.HoldAcknowledge(1, false);
    line->assert_delay_us = 0;
    st.push_back(KAVREN_force_wake_control(line, 27, nullptr, nullptr));  // answered at once
    st.push_back(KAVREN_force_wake_control(line, 21, nullptr, nullptr));
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 1, 1, 1, 2}));
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0x80000007, 0, 0, 0, 0, 0, 0, 0x80000007, 0, 0, 0, 0}));
  EXPECT_GE(waited, 300u);
  EXPECT_FALSE(model_.level(1));
}


// Operation 27 on a line that never answers (no assert delay) gives up
// after a second with 0x80000007; the line stays held until released, and
// answers at once again when its acknowledge comes.
TEST_F(ForceWakeTest, AWaitForAnAcknowledgeThatNeverComesEnds) {
  std::vector<uint32_t> st;
  uint64_t waited = 0;
  bool held = false;
  Start(0, 0, [&](KavrenForceWakeLine* line) {
    model_.HoldAcknowledge(1, true);
    const uint64_t t0 = NBRK_timebase_get_time();
    st.push_back(KAVREN_force_wake_control(line, 27, nullptr, nullptr));
    waited = NBRK_timebase_get_time() - t0;
    held = model_.level(1);
    st.push_back(KAVREN_force_wake_control(line, 30, nullptr, nullptr));
    st.push_back(KAVREN_force_wake_control(line, 21, nullptr, nullptr));
    model_.HoldAcknowledge(1, false);
    st.push_back(KAVREN_force_wake_control(line, 27, nullptr, nullptr));
    st.push_back(KAVREN_force_wake_control(line, 21, nullptr, nullptr));
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0x80000007, 0, 0, 0, 0}));
  EXPECT_GE(waited, 1000000u);  // microseconds
  EXPECT_LT(waited, 1001000u);
  EXPECT_TRUE(held);
  EXPECT_FALSE(model_.level(1));
}

// With a parent report the line keeps its "Power" report (waiting for
// the host's buffer here): OFF and ON time, the current interval included,
// and the entries into ON.
TEST_F(ForceWakeTest, WithAParentReportTheLineReportsItsOffAndOnTime) {
  uint32_t pending = 0, on = 0, off = 0, entries = 0, off_later = 0;
  Start(0, 0, [&](KavrenForceWakeLine* line) {
    KAVREN_reports_reset();
    line->parent = "hub";
    KAVREN_force_wake_control(line, 1, nullptr, nullptr);
    pending = KAVREN_reports_pending();
    Pass(200);
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    Pass(300);
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
    Pass(100);
    on = powerlog_report(&line->power, 1, &entries);
    off = powerlog_report(&line->power, 0, nullptr);
    Pass(100);
    off_later = powerlog_report(&line->power, 0, nullptr);  // the current interval counts
    KAVREN_reports_reset();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(pending, 1u);
  EXPECT_GE(on, 300u);
  EXPECT_LT(on, 320u);
  EXPECT_GE(off, 300u);
  EXPECT_EQ(entries, 1u);
  EXPECT_GE(off_later, off + 100);
}


// Asserts and releases given a result pointer are internal: they do not
// nest, hold the line between them whatever the users' count, and an
// internal release without its assert does nothing (no stop).
TEST_F(ForceWakeTest, InternalCallsHoldTheLineWithoutNesting) {
  struct Step {
    uint32_t operation;
    bool internal;
    bool level;  // after the step
  };
  const std::vector<Step> steps = {
      {20, true, true},   {20, true, true},  // once, however often
      {20, false, true},  {21, false, true},  // the user goes: the internal hold stays
      {21, true, false},  {21, true, false},  // released; again: nothing
      {20, false, true},  {20, true, true},  {21, true, true},  // the user still holds it
      {21, false, false},
  };
  std::vector<bool> levels;
  std::vector<uint32_t> st, held;
  Start(0, 0, [&](KavrenForceWakeLine* line) {
    for (const Step& s : steps) {
      uint64_t result = 99;
      st.push_back(KAVREN_force_wake_device_control(line, s.operation, 0, s.internal ? &result : nullptr));
      levels.push_back(model_.level(1));
      held.push_back(KAVREN_force_wake_control(line, 30, nullptr, nullptr));
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(st[i], NBRK_ST_OK) << i;
    EXPECT_EQ(levels[i], steps[i].level) << i;
    EXPECT_EQ(held[i], steps[i].level ? NBRK_ST_OK : 0x80000007u) << i;
  }
  EXPECT_EQ(model_.asserts(1), 2u);
  EXPECT_EQ(model_.releases(1), 2u);
}

// Operation 31 reads the acknowledge field; a line without one answers
// 0x8000000A and is acknowledged only by its assert delay. 22 through the
// control method switches the watchdog; 2-5 do nothing; others are
// unknown.
TEST_F(ForceWakeTest, TheAcknowledgeFieldAndALineWithoutOne) {
  std::vector<uint32_t> st;
  std::vector<uint64_t> fields;
  bool survived = false;
  Start(50000, 0, [&](KavrenForceWakeLine* line) {
    uint64_t field = 99;
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    st.push_back(KAVREN_force_wake_device_control(line, 31, 0, &field));
    fields.push_back(field);
    model_.HoldAcknowledge(1, true);
    st.push_back(KAVREN_force_wake_device_control(line, 31, 0, &field));
    fields.push_back(field);
    st.push_back(KAVREN_force_wake_device_control(line, 31, 0, nullptr));  // nowhere to put it
    st.push_back(KAVREN_force_wake_device_control(line, 22, 0, nullptr));  // the watchdog off
    Pass(100000);
    survived = true;
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
    model_.HoldAcknowledge(1, false);
    line->ack_mask = 0;  // no field: the model's answer does not count
    st.push_back(KAVREN_force_wake_device_control(line, 31, 0, &field));
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    st.push_back(KAVREN_force_wake_control(line, 24, nullptr, nullptr));
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
    line->assert_delay_us = 200;
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    Pass(300);
    st.push_back(KAVREN_force_wake_control(line, 24, nullptr, nullptr));
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
    for (uint32_t op : {2u, 5u, 7u}) st.push_back(KAVREN_force_wake_device_control(line, op, 0, nullptr));
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(survived);
  EXPECT_EQ(fields, (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(st, (std::vector<uint32_t>{NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_BAD_ARGUMENT, NBRK_ST_OK, NBRK_ST_BUS_ERROR,
                                       0x80000007, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_UNKNOWN_OPERATION}));
}

// The processor hook runs at the last release only, while the line is
// still up, and only for a line that asks for it.
sensorhub::ForceWakeLines* g_hook_model;
std::vector<bool> g_hook_levels;
TEST_F(ForceWakeTest, TheProcessorHookRunsAtTheLastReleaseBeforeTheLineDrops) {
  g_hook_model = &model_;
  g_hook_levels.clear();
  std::vector<size_t> calls;
  Start(0, 0, [&](KavrenForceWakeLine* line) {
    KAVREN_set_force_wake_processor_hook([](KavrenForceWakeLine*) { g_hook_levels.push_back(g_hook_model->level(1)); });
    line->processor_hook = 1;
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
    calls.push_back(g_hook_levels.size());  // 0: one user left
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
    calls.push_back(g_hook_levels.size());  // 1
    line->processor_hook = 0;
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
    calls.push_back(g_hook_levels.size());  // still 1
    KAVREN_set_force_wake_processor_hook(nullptr);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(calls, (std::vector<size_t>{0, 1, 1}));
  EXPECT_EQ(g_hook_levels, std::vector<bool>{true});
  EXPECT_FALSE(model_.level(1));
}

// Two lines given one lock by the platform: while another user holds it,
// an assert of either line waits for it.
KavrenForceWakeLine g_sibling;
TEST_F(ForceWakeTest, LinesSharingALockWaitForIt) {
  static nbrk_lock shared;
  std::vector<bool> sibling;
  Start(0, 0, [&](KavrenForceWakeLine* line) {
    NBRK_lock_init(&shared);
    line->shared_lock = &shared;
    g_sibling = KavrenForceWakeLine{};
    g_sibling.name = "ap_force_wake";
    g_sibling.physical = kBase;
    g_sibling.shared_lock = &shared;
    KAVREN_force_wake_control(&g_sibling, 1, nullptr, nullptr);
    NBRK_lock_lock(&shared);  // the first line's user holds the lock
    KAVREN_force_wake_control(line, 20, nullptr, nullptr);  // its own thread: goes through
    NBRK_thread_create(
        "sibling",
        [](void*) {
          KAVREN_force_wake_control(&g_sibling, 20, nullptr, nullptr);
          for (;;) NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
        },
        nullptr, nullptr, 4096, 14);
    Pass(200);
    sibling.push_back(model_.level(0));  // waiting for the lock
    NBRK_lock_unlock(&shared);
    Pass(200);
    sibling.push_back(model_.level(0));
    KAVREN_force_wake_control(&g_sibling, 21, nullptr, nullptr);
    KAVREN_force_wake_control(line, 21, nullptr, nullptr);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(sibling, (std::vector<bool>{false, true}));
  EXPECT_FALSE(model_.level(1));
}

}  // namespace
