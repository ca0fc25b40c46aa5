// The drivers' small shared helpers: the start guard, interval statistics,
// the record ring, and the systick client registry on a booted kernel.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "kernel_case.h"
#include "Kavren/KAVRENService.h"
#include "Kavren/hubutil.h"
#include "Kavren/pulse_monitor.h"
#include "Kavren/status.h"

namespace {

// Exercises small helpers through direct calls first, then two facilities that need a booted
// kernel. In the booted cases a lambda handed to Boot runs as the image's main, leaves its results
// in captured locals or statics, and the assertions read them once Run has returned. Callbacks are
// lambdas without captures, so what they record goes through statics, which are set afresh at the
// start of a case because they outlive it. A case that expects the image to stop must store what
// it needs before the stopping call, since main does not get past it.
class Device : public KavrenStartable {
 public:
  uint32_t start(uint32_t on) override {
    calls.push_back(on);
    return 0;
  }
  std::vector<uint32_t> calls;
};

TEST(StartGuard, ASecondStartBeforeTheEndIsBusy) {
  Device d;
  EXPECT_EQ(device_start_exclusive(&d), KAVREN_OK);
  EXPECT_EQ(d.value, 1000u);
  EXPECT_EQ(device_start_exclusive(&d), KAVREN_BUSY);
  // The refused second start did not reach the device: one call, with argument 1, is recorded for
  // two attempts.
  EXPECT_EQ(d.calls, (std::vector<uint32_t>{1}));
  uint64_t interval = 0;
  EXPECT_EQ(device_busy_interval(&d, &interval), KAVREN_BUSY);
  // While the device is busy there is no interval to give. With busy cleared the result is end
  // minus start, here 350 - 100 = 250.
  d.start_time = 100;
  d.end_time = 350;
  d.busy = 0;
  EXPECT_EQ(device_busy_interval(&d, &interval), KAVREN_OK);
  EXPECT_EQ(interval, 250u);
}

TEST(IntervalStats, TotalsCountAndLargest) {
  kavren_interval_stats s{};
  for (uint64_t d : {30u, 70u, 20u}) {
    // The start is set again for each round, so the ends are 1030, 1070 and 1020. The total is 30
    // + 70 + 20 = 120 and the largest is 70, while the end kept is that of the last round, not the
    // latest time.
    s.start = 1000;
    stats_mark_end_at(&s, 1000 + d);
  }
  EXPECT_EQ(s.total, 120u);
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.maximum, 70u);
  EXPECT_EQ(s.end, 1020u);
}

TEST(RecordRing, PushRefusesWhenFullUnlessOverwriting) {
  uint8_t storage[16];
  // The storage has room for four 4-byte records, yet the ring takes three: the fourth push is
  // refused with the count at 3.
  kavren_record_ring r{storage, 4, 16, 0, 0};
  for (uint32_t v : {1u, 2u, 3u}) EXPECT_TRUE(ring_push(&r, &v, false));
  const uint32_t four = 4;
  EXPECT_FALSE(ring_push(&r, &four, false));
  EXPECT_EQ(ring_count(&r), 3u);
  EXPECT_TRUE(ring_push(&r, &four, true));  // the oldest goes
  std::vector<uint32_t> got;
  uint32_t v = 0;
  while (ring_pop(&r, &v)) got.push_back(v);
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 3, 4}));
  // With a record size of 0 the ring must refuse even an overwriting push and count nothing.
  kavren_record_ring zero{storage, 0, 16, 0, 0};
  EXPECT_FALSE(ring_push(&zero, &v, true));
  EXPECT_EQ(ring_count(&zero), 0u);
}

class Systick : public nimbra::testing::KernelTest {};

TEST_F(Systick, ClientsGetTheirTicksAndTheNinthStops) {
  static kavren_systick_client clients[9];
  static std::vector<std::string> seen;
  seen.clear();
  uint32_t registered = 0;
  uint8_t mode = 0;
  uint32_t interval = 0;
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_service_reset();
    KAVREN_systick_reset();
    for (kavren_systick_client& c : clients) c = kavren_systick_client{nullptr, -1, nullptr, false, nullptr, nullptr,
                                                                       nullptr, 0};
    clients[0].callback = [](void*, kavren_systick_client* c) { seen.push_back("fn " + std::to_string(c->value)); };
    static RunLoopEventSource source;
    RunLoopEventSource::init(&source, [](void*) -> uint32_t { return 0; }, nullptr);
    clients[1].source = &source;
    clients[1].direct = true;
    clients[1].function = [](void*, kavren_systick_client* c) { seen.push_back("src " + std::to_string(c->value)); };
    KAVREN_systick_add_client(&clients[0]);
    // If this took a second slot, clients[1] would land in slot 2 and the delivery to slot 1 below
    // would not reach it.
    KAVREN_systick_add_client(&clients[0]);  // registered already: the same slot
    KAVREN_systick_add_client(&clients[1]);
    KAVREN_systick_deliver(0, 7);
    KAVREN_systick_deliver(1, 8);
    KAVREN_systick_deliver(5, 9);  // a free slot: nothing
    mode = KAVREN_systick_slot(0)->requested_mode;
    interval = KAVREN_systick_slot(0)->interval_us;
    // Slots 0 and 1 are taken, so clients 2 to 7 bring the registry to eight.
    for (int i = 2; i < 8; ++i) KAVREN_systick_add_client(&clients[i]);
    // Set before the ninth registration because that call stops the image; a later assignment
    // would not run.
    registered = 8;
    KAVREN_systick_add_client(&clients[8]);
  });
  Run();
  EXPECT_EQ(seen, (std::vector<std::string>{"fn 7", "src 8"}));
  EXPECT_EQ(clients[0].slot, 0);
  EXPECT_EQ(clients[1].slot, 1);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(interval, 0xFFFFFFFFu);
  EXPECT_EQ(registered, 8u);
  EXPECT_EQ(StopText(), "too many systick clients");
}


// A broadcast reaches the systick service with operation 261, argument 2
// and the value, also before any client has registered; without the
// service nothing is called.
TEST_F(Systick, ABroadcastReachesTheServiceBeforeAnyClient) {
  static std::vector<std::string> seen;
  seen.clear();
  class Recording : public KAVRENService {
   public:
    void broadcast(uint32_t type, uint64_t a, uint64_t, uint64_t, void*) override {
      seen.push_back(std::to_string(type) + " " + std::to_string(a));
    }
  };
  static Recording systick;
  static kavren_service_entry rows[1];
  static kavren_service_entry* started[1];
  Boot([&] {
    BecomeMainThread(15);
    KAVREN_service_reset();
    KAVREN_systick_reset();
    KAVREN_systick_broadcast(5);  // no service yet: nothing
    rows[0] = {"systick", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &systick, 0, 0, 1, 0, 0};
    KAVREN_set_service_table(rows, 1);
    // The service has to be in the table and in the started list before the broadcasts below; the
    // earlier value 5 must not show up in `seen`.
    started[0] = &rows[0];
    KAVREN_set_started_list(started, 1);
    KAVREN_systick_broadcast(77);
    KAVREN_systick_broadcast(78);
  });
  Run();
  EXPECT_FALSE(stopped()) << StopText();
  EXPECT_EQ(seen, (std::vector<std::string>{"2 77", "2 78"}));
}

// The pulse monitor: a loop that runs answers every round; one that never
// runs stops the image naming its source, unless the hook excuses it.
class PulseMonitor : public nimbra::testing::KernelTest {
 protected:
  // The defaults of `survived` and of both stop results are the opposite of what a surviving case
  // expects, so a main that ends early cannot pass for one that finished.
  struct Result {
    bool survived = false;
    uint32_t excused = 0;
    bool first_stop = true, second_stop = false;
    void* silent = nullptr;
  };
  // `r` belongs to the calling test and is written from the image's main; it stays valid because
  // Case returns only after Run. Main captures by value, so it holds a copy of the pointer and of
  // both flags.
  void Case(bool with_silent_loop, bool excuse, Result* r) {
    Boot([=] {
      BecomeMainThread(15);
      static RunLoop quiet, busy;
      static KavrenPulseMonitor monitor;
      static KavrenPulseSource busy_pulse, quiet_pulse;
      static Result* out;
      // Assigned apart from its declaration: a static's initialiser runs once per process, so a
      // second case would otherwise keep writing to the first case's Result. The same holds for
      // `excusing`.
      out = r;
      static bool excusing;
      excusing = excuse;
      RunLoop::init(&quiet, "quiet", nullptr, 0, 15);  // never run below
      RunLoop::init(&busy, "busy", nullptr, 0, 15);
      pulse_monitor_init(&monitor, 100000,
                         [](void*, KavrenPulseSource*) -> uint32_t {
                           ++out->excused;
                           return excusing ? 1 : 0;
                         },
                         nullptr);
      pulse_monitor_watch(&monitor, &busy_pulse, &busy);
      if (with_silent_loop) pulse_monitor_watch(&monitor, &quiet_pulse, &quiet);
      // Stored before the monitor starts, since a stop during the run would keep main from
      // reaching a later line and the expected text needs this address.
      r->silent = &quiet_pulse;
      pulse_monitor_start(&monitor);
      // At a period of 100000 us, 550000 us covers the rounds at 100 to 500 ms and ends halfway to
      // the sixth, so small timing shifts do not change the count.
      kavren_test::RunLoopFor(&busy, 550000);
      r->survived = true;
      r->first_stop = pulse_monitor_stop(&monitor);
      r->second_stop = pulse_monitor_stop(&monitor);
    });
    Run();
  }
};

TEST_F(PulseMonitor, ALoopThatRunsAnswersEveryRound) {
  Result r;
  Case(false, false, &r);
  EXPECT_TRUE(r.survived) << StopText();
  EXPECT_EQ(r.excused, 0u);
  EXPECT_FALSE(r.first_stop);  // it was running
  EXPECT_TRUE(r.second_stop);  // stopped already
}

TEST_F(PulseMonitor, ASilentLoopStopsTheImageNamingItsSource) {
  Result r;
  Case(true, false, &r);
  EXPECT_FALSE(r.survived);
  char want[64];
  std::snprintf(want, sizeof want, "No pulse on %p", r.silent);
  EXPECT_EQ(StopText(), want);
  // The hook is asked once, returns 0, and that round stops the image, so there is no second call.
  EXPECT_EQ(r.excused, 1u);
}

TEST_F(PulseMonitor, TheHookCanExcuseASilentLoop) {
  Result r;
  Case(true, true, &r);
  EXPECT_TRUE(r.survived) << StopText();
  EXPECT_EQ(r.excused, 5u);  // one each round of 100 ms in 550 ms
}

}  // namespace
