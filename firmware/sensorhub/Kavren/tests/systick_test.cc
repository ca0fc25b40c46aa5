// The systick service on a booted kernel: a slot's mode follows its tick
// source's interval, source ticks fire the slot nearest its deadline, the
// own timer advances by exactly one period, and the watchdogs stop the
// image unless an inhibit bit holds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_case.h"
#include "Kavren/systick.h"

namespace {

// Each case boots a kernel, builds a table of the real systick service plus two recording
// services, and runs its body on the main thread through Start. The body drives slot 0 through one
// client, then either feeds source ticks with chosen timestamps or lets the main loop run in
// virtual time. The client callback, the mode hook and the broadcast override write to these
// globals, which the expectations compare directly or through copies once Start has returned.
// Table-driven cases call Start repeatedly on one fixture, so it clears this shared state every
// time.
std::vector<uint64_t> g_ticks;
std::vector<uint32_t> g_modes;
std::vector<uint32_t> g_broadcasts;
// The run loop gets this address and stops once the callback has set it. Start puts it back to 0,
// or a later run would find it already set.
volatile uint8_t g_done;
// Number of ticks after which the callback sets g_done; 0 means no limit.
uint32_t g_wanted;

// Serves the accel and gyro rows. The systick row has its own class, so a broadcast delivered to
// it leaves no entry in g_broadcasts.
class Recording : public KAVRENService {
 public:
  void broadcast(uint32_t type, uint64_t, uint64_t, uint64_t, void*) override { g_broadcasts.push_back(type); }
};

class SystickTest : public kavren_test::KernelCaseTest {
 protected:
  // The case on "main": a table of "systick", "accel" and "gyro", the
  // service connected on the main loop, one registered client.
  void Start(std::function<void()> body) {
    // Held in a member because the boot lambda captures only this and runs the body later, from
    // Run. Bodies may capture a test's locals by reference because Run is called before Start
    // returns.
    body_ = std::move(body);
    BootCase([this] {
      BecomeMainThread(15);
      KAVREN_service_reset();
      KAVREN_systick_reset();
      g_ticks.clear();
      g_modes.clear();
      g_broadcasts.clear();
      g_done = 0;
      g_wanted = 0;
      rows_[0] = {"systick", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &systick_, 0, 0, 1, 0, 0};
      rows_[1] = {"accel", 0, &KAVREN_service_handler, &accel_, 0, 0, 2, 0, 0};
      rows_[2] = {"gyro", 0, &KAVREN_service_handler, &gyro_, 0, 0, 3, 0, 0};
      KAVREN_set_service_table(rows_, 3);
      // Cases pass these same row addresses as tick sources and broadcast senders, so a row's
      // address is its identity.
      for (int i = 0; i < 3; ++i) started_[i] = &rows_[i];
      KAVREN_set_started_list(started_, 3);
      RunLoop::init(&loop_, "main", nullptr, 0, 15);
      systick_.connected(&loop_);
      client_ = kavren_systick_client{nullptr, -1, nullptr, false, nullptr, nullptr, nullptr, 0};
      client_.callback = [](void*, kavren_systick_client* c) {
        g_ticks.push_back(c->value);
        if (g_wanted != 0 && g_ticks.size() >= g_wanted) g_done = 1;
      };
      KAVREN_systick_add_client(&client_);
      KAVREN_systick_slot(0)->mode_changed = [](kavren_systick_client*, uint32_t mode) { g_modes.push_back(mode); };
      body_();
    });
    Run();
  }
  kavren_systick_slot* slot() { return KAVREN_systick_slot(0); }
  // Runs the main loop until `us` of virtual time have passed.
  void RunLoopFor(uint64_t us) { kavren_test::RunLoopFor(&loop_, us); }

  std::function<void()> body_;
  SystickService systick_;
  Recording accel_, gyro_;
  kavren_service_entry rows_[3] = {};
  kavren_service_entry* started_[3] = {};
  RunLoop loop_{};
  kavren_systick_client client_{};
};

TEST_F(SystickTest, TheModeFollowsTheSourceInterval) {
  struct Case {
    const char* name;
    uint8_t requested;
    uint32_t interval;
    uint32_t mode;
    uint64_t lead;  // deadline - early deadline
  };
  // All rows use a 20000 us period. Request 2 follows the source (mode 1) only if its interval is
  // nonzero and no longer than the period; otherwise it takes the own timer (mode 2), which has no
  // early deadline. Request 1 follows even a slower source. In mode 1 the lead is half the source
  // interval, so 30000 gives 15000.
  const Case cases[] = {
      {"source twice as fast", 2, 10000, 1, 5000},
      {"source as fast", 2, 20000, 1, 10000},
      {"source too slow: own timer", 2, 30000, 2, 0},
      {"interval 0 never follows", 2, 0, 2, 0},
      {"interval not known", 2, 0xFFFFFFFF, 2, 0},
      {"too slow, follow asked", 1, 30000, 1, 15000},
      {"too slow, neither asked", 0, 30000, 0, 0},
      {"too slow, unknown request", 7, 30000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 99 is no expected mode or lead, so a body that never ran fails the checks.
    uint32_t mode = 99, changes = 0;
    uint64_t lead = 99;
    Start([&] {
      // Both fields must be set before the start, which picks the mode from them.
      slot()->requested_mode = c.requested;
      slot()->interval_us = c.interval;
      KAVREN_systick_client_start(&client_, 20000, true, 0, 1000000);
      mode = slot()->mode;
      lead = slot()->deadline - slot()->early_deadline;
      // Counted before the stop, so only changes made by the start are included.
      changes = uint32_t(g_modes.size());
      KAVREN_systick_client_stop(&client_);
    });
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(lead, c.lead);
    EXPECT_EQ(changes, 1u);
  }
}

TEST_F(SystickTest, SourceTicksFireTheSlotOnTheTickNearestItsDeadline) {
  std::vector<uint64_t> periodic, once, at_early;
  Start([&] {
    slot()->interval_us = 10000;
    KAVREN_systick_client_start(&client_, 20000, true, 0, 1000000);
    // The first deadline is 1020000 and the early one 1015000: the tick at 1010000 is too soon,
    // the one at 1020000 fires and moves the deadline to 1040000.
    for (uint64_t t = 1010000; t <= 1080000; t += 10000) {
      KAVREN_systick_tick(&rows_[2], t);  // another sensor's ticks: not this slot's source
      KAVREN_systick_tick(&rows_[1], t);
    }
    periodic = g_ticks;
    g_ticks.clear();
    // Restarts the client as a one-shot without stopping it first; ticks after 2020000 must add
    // nothing.
    KAVREN_systick_client_start(&client_, 20000, false, 0, 2000000);
    for (uint64_t t = 2010000; t <= 2080000; t += 10000) KAVREN_systick_tick(&rows_[1], t);
    once = g_ticks;
    g_ticks.clear();
    // Deadline 3020000 less half the source's interval: a tick at 3015000 is on time.
    KAVREN_systick_client_start(&client_, 20000, false, 0, 3000000);
    for (uint64_t t = 3005000; t <= 3035000; t += 10000) KAVREN_systick_tick(&rows_[1], t);
    at_early = g_ticks;
  });
  EXPECT_EQ(periodic, (std::vector<uint64_t>{1020000, 1040000, 1060000, 1080000}));
  EXPECT_EQ(once, (std::vector<uint64_t>{2020000}));
  EXPECT_EQ(at_early, (std::vector<uint64_t>{3015000}));
}

TEST_F(SystickTest, TheFireNextFlagFiresAtTheFirstSourceTickAfterSwitching) {
  std::vector<uint64_t> got;
  Start([&] {
    KAVREN_systick_client_start(&client_, 20000, true, KAVREN_SYSTICK_FIRE_ON_MODE1, 1000000);
    KAVREN_systick_announce_interval(&rows_[1], 10000);  // the source now samples every 10 ms
    KAVREN_systick_tick(&rows_[1], 1001000);             // long before the deadline, but flagged
    // The flag is spent by the first tick, and this one is still ahead of the early deadline, so
    // it fires nothing.
    KAVREN_systick_tick(&rows_[1], 1011000);
    got = g_ticks;
  });
  EXPECT_EQ(got, (std::vector<uint64_t>{1001000}));
}

TEST_F(SystickTest, IntervalAnnouncementsReachOnlyTheSlotsOfTheirSource) {
  struct Case {
    const char* name;
    int sender;  // row index, -1 none
    uint64_t kind, length;
    bool data;
    uint32_t mode;
  };
  // Only kind 64 from the slot's own source with four bytes of data is taken as an interval. Then
  // 10000 fits the 20000 period and the mode goes from 2 to 1; every other row must leave it at 2.
  const Case cases[] = {
      {"the source", 1, 64, 4, true, 1},
      {"another sensor", 2, 64, 4, true, 2},
      {"no sender", -1, 64, 4, true, 2},
      {"another kind", 1, 65, 4, true, 2},
      {"short data", 1, 64, 3, true, 2},
      {"no data", 1, 64, 4, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t mode = 99;
    Start([&] {
      KAVREN_systick_client_start(&client_, 20000, true, 0, 1000000);  // interval unknown: own timer
      const uint32_t interval = 10000;
      KAVREN_service_call(&rows_[0], KAVREN_OP_BROADCAST, 1, c.kind, c.data ? uint64_t(uintptr_t(&interval)) : 0,
                          c.length, c.sender < 0 ? nullptr : &rows_[c.sender]);
      mode = slot()->mode;
      KAVREN_systick_client_stop(&client_);
    });
    EXPECT_EQ(mode, c.mode);
  }
}

TEST_F(SystickTest, TheOwnTimerAdvancesByExactlyOnePeriod) {
  std::vector<uint64_t> got;
  Start([&] {
    const uint64_t now = NBRK_timebase_get_time();
    KAVREN_systick_client_start(&client_, 30000, true, 0, now);
    g_wanted = 5;
    RunLoop::runUntil(&loop_, &g_done);
    KAVREN_systick_client_stop(&client_);
    // Exact multiples of 30000 show that each deadline is computed from the previous one;
    // computing it from the delivery time would let lateness add up.
    for (uint64_t t : g_ticks) got.push_back(t - now);
  });
  EXPECT_EQ(got, (std::vector<uint64_t>{30000, 60000, 90000, 120000, 150000}));
}

TEST_F(SystickTest, AnUnpetWatchdogStopsTheImageAfterTellingTheServices) {
  uint64_t started = 0;
  Start([&] {
    slot()->interval_us = 10000;  // follows a source that never ticks
    started = NBRK_timebase_get_time();
    KAVREN_systick_client_start(&client_, 20000, true, KAVREN_SYSTICK_WATCHDOG, started);
    // Longer than the two-second watchdog limit, so the stop comes inside this call.
    RunLoopFor(3000000);
  });
  EXPECT_EQ(StopText(), "Systick Watchog0 not pet !");
  EXPECT_NEAR(double(NowUs() - started), 2000000.0, 20000.0);
  EXPECT_EQ(g_broadcasts, (std::vector<uint32_t>{8, 8}));  // accel and gyro
}

TEST_F(SystickTest, TicksPetTheWatchdog) {
  Start([&] {
    KAVREN_systick_client_start(&client_, 100000, true, KAVREN_SYSTICK_WATCHDOG, NBRK_timebase_get_time());
    // Over twice the watchdog limit, so a tick that failed to pet it would stop the image here.
    RunLoopFor(5000000);  // own timer ticks every 100 ms
    KAVREN_systick_client_stop(&client_);
    RunLoopFor(3000000);  // stopped: no watchdog
  });
  EXPECT_FALSE(stopped());
  // Five seconds hold 50 periods of 100 ms; one is allowed to fall past the end.
  EXPECT_GE(g_ticks.size(), 49u);
}

TEST_F(SystickTest, AnInhibitBitHoldsEveryWatchdogUntilTheLastIsCleared) {
  uint64_t cleared = 0;
  bool survived = false;
  uint32_t with_high = 0, without_high = 0;
  Start([&] {
    slot()->interval_us = 10000;
    KAVREN_systick_client_start(&client_, 20000, true, KAVREN_SYSTICK_WATCHDOG, NBRK_timebase_get_time());
    systick_watchdog_inhibit(0, KAVREN_SYSTICK_INHIBIT_SENSOR_TEST);
    systick_watchdog_inhibit(0, KAVREN_SYSTICK_INHIBIT_APP);
    systick_watchdog_inhibit(0, 32 + 20);  // a reason is its bit modulo 32
    with_high = systick_watchdog_inhibit_mask();
    // Clears through 20 the bit that was set through 52, since 52 modulo 32 is 20.
    systick_watchdog_inhibit(1, 20);
    without_high = systick_watchdog_inhibit_mask();
    RunLoopFor(3000000);
    systick_watchdog_inhibit(1, KAVREN_SYSTICK_INHIBIT_SENSOR_TEST);  // one bit still held
    RunLoopFor(3000000);
    // Reached only if the image outlived six seconds without a pet, three of them on a single
    // remaining bit.
    survived = true;
    cleared = NBRK_timebase_get_time();
    systick_watchdog_inhibit(1, KAVREN_SYSTICK_INHIBIT_APP);
    RunLoopFor(3000000);
  });
  EXPECT_TRUE(survived);
  EXPECT_EQ(with_high, (1u << 20) | 6u);
  EXPECT_EQ(without_high, 6u);
  EXPECT_EQ(StopText(), "Systick Watchog0 not pet !");
  // The full two seconds count from the clearing of the last bit; time spent inhibited is not
  // charged.
  EXPECT_NEAR(double(NowUs() - cleared), 2000000.0, 20000.0);
}

TEST_F(SystickTest, WithoutTheServiceTheImageStops) {
  Start([&] {
    // Undoes the registration Start has just made, leaving no service to find.
    KAVREN_service_reset();
    KAVREN_systick_reset();
    KAVREN_systick_tick(&rows_[1], 1);  // nothing to send to
    KAVREN_systick_service();
  });
  EXPECT_EQ(StopText(), "systick service is not available");
}

}  // namespace
