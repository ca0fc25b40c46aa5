// Power management: the idle power-down after the last job, the power-off
// step's records, the keep-awake timer's delays, the host's veto, and the
// OS power callback's light and deep sleep; states the OS may name that
// the firmware does not take.
#include <algorithm>

#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

class Power : public Gfx {
 protected:
  void SetUp() override {
    W::Set<uint32_t>(world->config(), 0x2f8, 1);
    W::Set<uint32_t>(world->config(), 0x300, 1);
    W::Set<uint32_t>(world->config(), 0x334, 1);  // power gating
    W::Set<uint32_t>(world->host_control(), 0x28, 1);  // idle power-down
    W::Set<uint32_t>(world->host_control(), 0, 0xffffffff);  // every trace
  }
  // Boots, runs one compute job to its end and lets the power thread's
  // events run.
  void BootAndRunAJob() {
    ASSERT_TRUE(Boot());
    fw->PowerEvent(0);
    W::Channel ch = world->NewChannel(1, 0x10);
    world->Append(ch, world->NewWork(3, 5, 1, world->NewGroup(1, 1), world->NewWord()));
    world->PutWork(2, ch.va, ch.write, 5, 2);
    world->Publish(2);
    Run(2);
    EndWork();
    ASSERT_EQ(fw->power_state(), 2u);
    Lines();
  }
  void PowerEvents() {
    const uint32_t power = port->Take(3);
    for (uint32_t bit = 0; bit < 15; ++bit)
      if ((power >> bit) & 1) fw->PowerEvent(bit);
  }
  uint32_t Hc(uint64_t at) { return W::Get<uint32_t>(world->host_control(), at); }
};

TEST_F(Power, AnIdleGpuIsPoweredDownAndTheKeepAwakeTimerArmed) {
  BootAndRunAJob();
  EXPECT_TRUE(port->os_power);
  EXPECT_EQ(Hc(0x7a2c), 1u);
  fw->IdlePowerCheck();
  EXPECT_EQ(fw->power_state(), 4u);
  EXPECT_EQ(port->progress_period, 0u);  // the progress check stopped
  PowerEvents();
  EXPECT_EQ(Hc(0x7a2c), 0u);
  const auto lines = Lines();
  EXPECT_TRUE(Has(lines, "trace 0x104"));
  EXPECT_TRUE(Has(lines, "statistics 3"));
  EXPECT_TRUE(Has(lines, "statistics 11"));
  EXPECT_TRUE(Has(lines, "trace 0x203"));
  EXPECT_EQ(port->power_timers[0x200], 40000u);
  // A kick while off cancels the timer (power event 5) and powers up.
  fw->PowerEvent(5);
  EXPECT_EQ(port->power_timers.count(0x200), 0u);
  EXPECT_TRUE(Has(Lines(), "trace 0x204"));
  // The keep-awake timer's expiry gives back no reference it never took.
  fw->PowerEvent(9);
  EXPECT_EQ(port->keep_awake, 0);
}

// A power-up ends the register bring-up with both queue selectors at 256
// and the three counter selections at 0x3fff0000, in that order.
TEST_F(Power, APowerUpResetsTheSelectorsAndCounterSelections) {
  BootAndRunAJob();
  fw->IdlePowerCheck();
  PowerEvents();
  ASSERT_EQ(fw->power_state(), 4u);
  port->writes.clear();
  fw->GpuPowerUp();
  const std::vector<std::pair<uint64_t, uint64_t>> want = {
      {0x100e8, 256}, {0x100e0, 256}, {0x10278, 0x3fff0000}, {0x15600, 0x3fff0000}, {0x14048, 0x3fff0000}};
  const auto& w = port->writes;
  EXPECT_NE(std::search(w.begin(), w.end(), want.begin(), want.end()), w.end());
}

// The power-down's statistics 3 is the time the GPU was on: from the
// last power-up (+0x10b4) to this power-down (+0x10bc), not from the
// power-down before.
TEST_F(Power, ThePowerDownReportsTheTimeSinceThePowerUp) {
  BootAndRunAJob();
  uint8_t* pr = world->At(W::Get<uint64_t>(world->root(), 0xe8));
  fw->IdlePowerCheck();
  PowerEvents();
  ASSERT_EQ(fw->power_state(), 4u);
  const uint64_t first_off = W::Get<uint64_t>(pr, 0x10bc);
  port->now += 480000;  // off for 20 ms
  fw->GpuPowerUp();
  PowerEvents();
  const uint64_t on = W::Get<uint64_t>(pr, 0x10b4);
  EXPECT_GE(on, first_off + 480000);
  port->now += 240000;  // on for 10 ms
  Lines();
  fw->IdlePowerCheck();
  port->Take(2);
  PowerEvents();
  ASSERT_EQ(fw->power_state(), 4u);
  EXPECT_EQ(port->Take(2) & 0x20000000u, 0x20000000u);  // the interrupt thread's power-down event
  EXPECT_EQ(port->device[fw->region(0).va + 0x1000] & 0xf, 0u);  // Ortisk state 0 asked for
  EXPECT_EQ(W::Get<uint64_t>(pr, 0x10b4), on);
  const uint64_t off = W::Get<uint64_t>(pr, 0x10bc);
  EXPECT_GE(off - on, 240000u);
  EXPECT_LT(off - on, 480000u);
  EXPECT_TRUE(Has(Lines(), "statistics 3: " + std::to_string(off - on)));
}

// A compute preemption still asked for (the compute record's +0xfc4, kept
// over a power cycle) holds the compute queue again at the power-up.
TEST_F(Power, APowerUpHoldsTheComputeQueueWhileItsPreemptionIsAskedFor) {
  BootAndRunAJob();
  for (uint32_t asked : {0u, 1u}) {
    SCOPED_TRACE(asked);
    fw->IdlePowerCheck();
    PowerEvents();
    ASSERT_EQ(fw->power_state(), 4u);
    W::Set<uint32_t>(world->dm_record(2), 0xfc4, asked);
    Lines();
    fw->GpuPowerUp();
    EXPECT_EQ(fw->queue(2).hold, asked);
    EXPECT_EQ(Has(Lines(), "trace 0x407 ctx 1 (0x0, 0x2, 0x1"), asked == 1);
    W::Set<uint32_t>(world->dm_record(2), 0xfc4, 0);
    fw->PowerEvent(1);
    PowerEvents();
  }
}

// Before the power-off the items a channel of the data master's list
// still holds (a job that ran, not yet completed) are completed (their group retired, the stamp written, the
// consumed index moved on), a list link into unmapped memory ends the walk,
// and the idle periods go to the host's utilisation buffer.
TEST_F(Power, ThePowerOffSweepCompletesWhatTheChannelsHoldAndRecordsTheIdleTimes) {
  BootAndRunAJob();
  W::Channel ch = world->NewChannel(1, 0x11);
  const uint64_t word = world->NewWord();
  const uint64_t group = world->NewGroup(2, 1);
  world->Append(ch, world->NewWork(3, 6, 0x33, group, word));
  // The item's job had started: its group is on the channel's list.
  uint8_t* head = world->At(W::Get<uint64_t>(world->At(ch.va), 0x10));
  W::Set<uint64_t>(head, 0, group);
  W::Set<uint64_t>(head, 8, group + 0x94);
  W::Set<uint64_t>(world->At(group), 0x9c, world->VaOf(head));
  W::Set<uint32_t>(world->At(group), 0x90, 1);
  W::Set<uint64_t>(world->dm_record(2), 0x10, ch.va);
  W::Set<uint64_t>(world->At(ch.va), 0x68, 0x40);  // the next channel is not mapped
  const uint32_t events = EventWrite();
  fw->IdlePowerCheck();
  EXPECT_EQ(fw->power_state(), 4u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(word), 0), 0x33u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(ch.info), 0), 1u);
  EXPECT_NE(EventWrite(), events);
  const auto lines = Lines();
  EXPECT_TRUE(Has(lines, "event 1 stamps"));
  EXPECT_TRUE(Has(lines, "Channel VA_40 refused: not mapped at the power-off"));
  const uint8_t* util = world->At(W::Get<uint64_t>(world->root(), 0x7a8));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(W::Get<uint32_t>(util, 4 + 32 * i + 24), 1u) << i;  // idle
  EXPECT_EQ(W::Get<uint32_t>(util, 0), 1u);  // made valid by the fresh start at boot
  EXPECT_TRUE(port->stops.empty());
}

// A pixel item that needs the host stops the sweep of its channel: the
// item before it is completed, the consumed index moves past that one only.
TEST_F(Power, ThePowerOffSweepLeavesAHaltingItemInItsRing) {
  BootAndRunAJob();
  W::Channel ch = world->NewChannel(1, 0x11);
  world->Append(ch, world->NewWork(1, 6, 1, world->NewGroup(2, 1), world->NewWord(), 0));
  const uint64_t w = world->NewWork(1, 6, 2, world->NewGroup(3, 1), world->NewWord(), 1);
  W::Set<uint32_t>(world->At(w), 0x80c, 3);
  W::Set<uint32_t>(world->At(w), 0x818, 1);
  world->Append(ch, w);
  W::Set<uint64_t>(world->dm_record(1), 0x10, ch.va);
  Lines();
  fw->IdlePowerCheck();
  EXPECT_EQ(fw->power_state(), 4u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(ch.va), 0x80), 1u);
  EXPECT_TRUE(Has(Lines(), "event 8 host action"));
  EXPECT_EQ(W::Get<uint32_t>(world->At(ch.info), 0), 1u);
}

// The hardware sampler stops with the GPU (its positions kept) and is
// started again at the next power-up; the power-down also flushes the
// GPU's caches and brings the contexts' generations up to date.
TEST_F(Power, TheHardwareSamplerStopsAndStartsWithTheGpu) {
  BootAndRunAJob();
  const uint64_t ring = world->Alloc(64, 8), sets = world->Alloc(64, 8);
  W::Set<uint64_t>(world->At(sets), 8, 0x1'0000'0000);
  W::Set<uint32_t>(world->At(sets), 0x14, 0x1000);
  auto command = [&](std::initializer_list<std::pair<uint32_t, uint64_t>> fields, uint32_t type) {
    uint8_t e[40] = {};
    W::Set<uint32_t>(e, 0, type);
    for (const auto& [at, v] : fields) std::memcpy(e + at, &v, at == 20 ? 1 : 8);
    fw->SamplingCommand(e);
  };
  command({{4, ring}, {12, 64}}, 4);
  command({{8, 2}}, 5);  // mode 2, the hardware sampler
  command({{12, sets}, {20, 1}}, 9);
  command({}, 6);
  ASSERT_TRUE(fw->counter_set(0).running);
  port->regs[0x1fa00] = 1;  // a sampled region had started it
  port->regs[0x1fa38] = 0x1'0000'0040;
  port->regs[0x1fa58] = 0x1'0000'0080;
  port->writes.clear();
  fw->IdlePowerCheck();
  PowerEvents();
  ASSERT_EQ(fw->power_state(), 4u);
  EXPECT_FALSE(fw->counter_set(0).running);
  EXPECT_EQ(fw->counter_set(0).position[1], 0x1'0000'0080u);
  EXPECT_EQ(port->regs[0x1fa00], 0u);
  bool flushed = false;
  for (const auto& [r, v] : port->writes) flushed |= r == 0x18030 && v == 0x1f73f;
  EXPECT_TRUE(flushed);
  port->regs[0x1fa40] = 0;
  fw->GpuPowerUp();
  EXPECT_TRUE(fw->counter_set(0).running);
  EXPECT_EQ(port->regs[0x1fa40], 0x1'0000'0000u);
  EXPECT_EQ(port->regs[0x1fa38], 0x1'0000'0040u);  // where it stopped
}

TEST_F(Power, KeepAwakeDelays) {
  struct Case {
    uint32_t configured, long_delay;
    uint64_t delay;
  };
  for (const Case& c : {Case{0, 0, 40000}, Case{0, 1, 400000}, Case{1234, 1, 1234}}) {
    SCOPED_TRACE(c.delay);
    W::Set<uint32_t>(world->config(), 0x338, c.configured);
    W::Set<uint32_t>(world->config(), 0x304, c.long_delay);
    fw->Reset();
    BootAndRunAJob();
    fw->IdlePowerCheck();
    PowerEvents();
    EXPECT_EQ(port->power_timers[0x200], c.delay);
  }
}

TEST_F(Power, AVetoOrADisabledPowerDownKeepsTheIdleGpuOn) {
  for (uint64_t at : {0x58a4ull, 0x28ull}) {
    SCOPED_TRACE(at);
    W::Set<uint32_t>(world->host_control(), 0x58a4, 0);
    W::Set<uint32_t>(world->host_control(), 0x28, 1);
    W::Set<uint32_t>(world->host_control(), at, at == 0x28 ? 0 : 1);
    fw->Reset();
    BootAndRunAJob();
    fw->IdlePowerCheck();
    EXPECT_EQ(fw->power_state(), 2u);
    EXPECT_TRUE(Has(Lines(), "trace 0x11a"));
    EXPECT_EQ(W::Get<uint32_t>(world->At(W::Get<uint64_t>(world->root(), 0xe8)), 0x1088), 1u);
  }
}

TEST_F(Power, TheOsPowerCallback) {
  BootAndRunAJob();
  // Light sleep with work still queued: vetoed, the coprocessor held up.
  world->PutWork(2, 0x40, 0, 1, 2);
  world->Publish(2);
  fw->OsPowerCallback(16, 9);
  EXPECT_EQ(port->keep_awake, 1);
  EXPECT_EQ(Hc(0x7a24), 0u);
  port->Take(0);
  fw->OsPowerCallback(9, 16);
  EXPECT_EQ(Hc(0x7a24), 1u);
  EXPECT_EQ(port->Take(0), 0x7u);
  // Deep sleep with the GPU on stops the image.
  fw->OsPowerCallback(16, 8);
  ASSERT_EQ(port->stops.size(), 1u);
  EXPECT_EQ(port->stops[0], "GPU is Powered On while we are about to Power down Ortisk");
}

// A deep sleep while the GPU is on asks for the idle check and waits for
// the power-off; the power-off sees the sleep waiting (no keep-awake
// timer) and waits for the wake, which the wake from deep sleep signals.
// Signals nobody took are dropped before the next sleep waits.
TEST_F(Power, ADeepSleepWithTheGpuOnWaitsForItsPowerOff) {
  BootAndRunAJob();
  std::vector<uint32_t> states;
  port->on_sem_wait = [&](Semaphore s) {
    if (s != Semaphore::kPowerOffDone) return;
    const uint32_t bits = port->Take(0);
    if (bits & 1) fw->IdlePowerCheck();
    PowerEvents();
    states.push_back(fw->power_state());
  };
  fw->OsPowerCallback(16, 8);
  EXPECT_TRUE(port->stops.empty());
  EXPECT_EQ(states, std::vector<uint32_t>{4});
  EXPECT_EQ(port->waits, (std::vector<int>{0, 1}));  // the sleep, then the power thread
  EXPECT_EQ(port->power_timers.count(0x200), 0u);
  EXPECT_EQ(Hc(0x7a24), 0u);
  EXPECT_FALSE(Has(Lines(), "trace 0x203"));
  fw->OsPowerCallback(8, 16);
  EXPECT_TRUE(port->pending[1]);  // the wake
  // The next power-off with no sleep waiting leaves its signal; the sleep
  // that follows (the GPU off) drops it and does not wait.
  port->on_sem_wait = nullptr;
  port->waits.clear();
  fw->GpuPowerUp();  // powered up again
  PowerEvents();
  ASSERT_EQ(fw->power_state(), 2u);
  port->Take(0);
  fw->IdlePowerCheck();
  PowerEvents();
  ASSERT_EQ(fw->power_state(), 4u);
  EXPECT_TRUE(port->pending[0]);
  fw->OsPowerCallback(16, 8);
  EXPECT_TRUE(port->waits.empty());
  EXPECT_FALSE(port->pending[0]);
  EXPECT_FALSE(port->pending[1]);
  EXPECT_TRUE(port->stops.empty());
}

TEST_F(Power, DeepSleepWithTheGpuOffAndLightSleepWithNothingQueued) {
  BootAndRunAJob();
  fw->IdlePowerCheck();
  PowerEvents();
  W::Set<uint32_t>(world->host_control(), 0x7a30, 5);
  fw->OsPowerCallback(16, 8);
  EXPECT_TRUE(port->stops.empty());
  EXPECT_EQ(Hc(0x7a30), 0u);
  fw->OsPowerCallback(8, 16);
  EXPECT_EQ(Hc(0x7a24), 1u);
  // Light sleep and wake with nothing queued: no reference is taken, and
  // none is given back that was never taken.
  fw->OsPowerCallback(16, 9);
  fw->OsPowerCallback(9, 16);
  EXPECT_EQ(port->keep_awake, 0);
  fw->OsPowerCallback(16, 9);
  fw->OsPowerCallback(9, 16);
  EXPECT_EQ(port->keep_awake, 0);
  EXPECT_EQ(fw->keep_awake_references(), 0u);
  // Job blocks never set up are set up before the callback acts.
  W::Set<uint32_t>(world->dm_record(2), 0x20 + 0x5e4, 0);
  fw->OsPowerCallback(16, 3);
  EXPECT_EQ(W::Get<uint32_t>(world->dm_record(2), 0x20 + 0x5e4), 1u);
  // The notifier traces each state with the one before it.
  Lines();
  fw->OsPowerNotifier(9);
  fw->OsPowerNotifier(16);
  const auto traced = Lines();
  EXPECT_TRUE(Has(traced, "trace 0x212 ctx 1 (0x0, 0x10, 0x9"));
  EXPECT_TRUE(Has(traced, "trace 0x212 ctx 1 (0x0, 0x9, 0x10"));
  // States the firmware does not act on.
  const uint32_t awake = Hc(0x7a24);
  for (const auto& [c, n] : {std::pair{16u, 3u}, std::pair{3u, 16u}, std::pair{0u, 0u}, std::pair{99u, 16u}})
    fw->OsPowerCallback(c, n);
  EXPECT_EQ(Hc(0x7a24), awake);
  EXPECT_TRUE(port->stops.empty());
}

// A power-up resets the interpreter with the queues: a stream run after it
// finds its registers at 0 and no condition set, whatever the streams
// before the power-down left.
TEST_F(Power, APowerUpClearsTheStreamRegistersAndCondition) {
  BootAndRunAJob();
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  const uint64_t data = world->NewWord(0x1234), seen = world->NewWord();
  // R0 = [data], condition = R0 != 0, [seen] = R0.
  PublishWords({15, lo(data), hi(data), 20 | 1u << 31, 13, lo(seen), hi(seen), 0x40000017});
  EndWork();
  ASSERT_EQ(W::Get<uint32_t>(world->At(seen), 0), 0x1234u);
  fw->IdlePowerCheck();
  PowerEvents();
  ASSERT_EQ(fw->power_state(), 4u);
  fw->GpuPowerUp();
  PowerEvents();
  const uint64_t out = world->NewWord(0xffffffffu), flag = world->NewWord();
  // Past the next store when the condition is set; [flag] = 1, [out] = R0.
  PublishWords({31 | 1u << 7 | 20u << 8, 13 | 2u << 28, lo(flag), hi(flag), 1, 13, lo(out), hi(out), 0x40000017});
  EndWork();
  EXPECT_EQ(W::Get<uint32_t>(world->At(flag), 0), 1u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(out), 0), 0u);
  EXPECT_EQ(fw->refused_streams(), 0u);
}

}  // namespace
// The controller's power-down: the queues are held and drained, a running
// vertex job lets the pixel and compute queues go until it ends, and the
// GPU goes off only once every data master is idle.
TEST_F(Power, APowerDownDrainsTheQueuesFirst) {
  struct Case {
    const char* what;
    uint64_t dm, at;  // a word that keeps the drain going (dm 3: none)
    uint32_t state;   // power-state word after the idle check
    uint32_t holds;   // queues 0, 1, 2 held (bits)
  };
  const Case cases[] = {
      {"idle", 3, 0, 0x10, 7},
      {"vertex lane running", 0, 0xcc4, 0xa, 2},
      {"second vertex lane running", 0, 0xcdc, 0xa, 2},
      {"compute busy", 2, 0xcc0, 0xa, 7},
      {"pixel lane 2 busy", 1, 0xd14, 0xa, 7},
  };
  W::Set<uint32_t>(world->config(), 0x328, 24000);  // progress timer 1 ms
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw->Reset();
    BootAndRunAJob();
    port->Take(0);
    port->Take(2);
    port->Take(3);
    if (c.dm < 3) W::Set<uint32_t>(world->dm_record(static_cast<uint32_t>(c.dm)), c.at, 1);
    fw->PowerTransition(0x10000000u);
    EXPECT_EQ(fw->power_state(), 0xau);
    EXPECT_EQ(fw->queue(1).hold, 1u);
    EXPECT_TRUE(Has(Lines(), "trace 0x407"));
    fw->IdlePowerCheck();
    EXPECT_EQ(fw->power_state(), c.state);
    const uint32_t holds = (fw->queue(0).hold != 0 ? 1 : 0) | (fw->queue(1).hold != 0 ? 2 : 0) |
                           (fw->queue(2).hold != 0 ? 4 : 0);
    EXPECT_EQ(holds, c.holds);
    EXPECT_EQ((port->Take(3) & 0x8) != 0, c.state == 0x10);
    EXPECT_EQ(port->progress_period == 0, c.state == 0x10);
    if (c.dm == 0) {
      // The queues let go are served again.
      EXPECT_EQ(port->Take(2) & 0x8, 0x8u);
      // Once the vertex job has ended the drain finishes.
      W::Set<uint32_t>(world->dm_record(0), c.at, 0);
      fw->IdlePowerCheck();
      EXPECT_EQ(fw->power_state(), 0x10u);
      EXPECT_EQ(fw->queue(0).hold, 1u);
      EXPECT_EQ(fw->queue(2).hold, 1u);
    }
    if (c.dm < 3) W::Set<uint32_t>(world->dm_record(static_cast<uint32_t>(c.dm)), c.at, 0);
  }
  // Waiting lanes of a held queue keep the GPU on.
  fw->Reset();
  BootAndRunAJob();
  fw->PowerTransition(0x10000000u);
  fw->queue(2).waiting_lanes = 1;
  fw->IdlePowerCheck();
  EXPECT_EQ(fw->power_state(), 0xau);
  fw->queue(2).waiting_lanes = 0;
  fw->IdlePowerCheck();
  EXPECT_EQ(fw->power_state(), 0x10u);
  // Asked again while turning off, or while off: the power thread goes on.
  port->Take(3);
  fw->PowerTransition(0x10000000u);
  EXPECT_EQ(fw->power_state(), 0x10u);
  EXPECT_EQ(port->Take(3), 0x8u);
  fw->Reset();
  ASSERT_TRUE(Boot());
  ASSERT_EQ(fw->power_state(), 4u);
  fw->PowerTransition(0x10000000u);
  EXPECT_EQ(fw->power_state(), 0x10u);
  EXPECT_EQ(port->Take(3) & 0x8, 0x8u);
}

// A full reset's power rows: the force-off and the timers' stop drop the
// rest of their thread's events, and expiries that race with the stop do
// nothing.
TEST_F(Power, AFullResetForcesTheGpuOffAndStopsEveryTimer) {
  BootAndRunAJob();
  fw->IdlePowerCheck();
  PowerEvents();
  ASSERT_EQ(port->power_timers.count(0x200), 1u);
  port->Post(Thread::kBackground, 0x7);
  fw->PowerForceOff();
  EXPECT_EQ(fw->power_state(), 4u);
  EXPECT_EQ(port->progress_period, 0u);
  EXPECT_EQ(port->Take(0), 0u);
  port->power_timers[0x40] = port->power_timers[0x80] = port->power_timers[0x100] = 1;
  port->Post(Thread::kPower, 0x200);
  fw->PowerEvent(10);
  EXPECT_TRUE(port->power_timers.empty());
  EXPECT_EQ(port->Take(3), 0u);
  Lines();
  for (uint32_t bit : {7u, 9u}) fw->PowerEvent(bit);
  EXPECT_EQ(port->Take(0), 0u);
  EXPECT_EQ(port->keep_awake, 0);
}

// The background rows run in table order, not bit order: the off phase's
// end (0x20000000) turns the GPU off before the progress check (0x40000000)
// of the same pass, which then finds nothing to check; the map requests
// come first and bit 31 runs nothing but the idle check.
TEST_F(Power, TheBackgroundRowsRunInTableOrder) {
  W::Set<uint32_t>(world->config(), 0x328, 24000);  // progress timer 1 ms
  BootAndRunAJob();
  ASSERT_NE(port->progress_period, 0u);
  W::Set<uint32_t>(world->host_control(), 0x58a4, 1);  // the veto keeps the idle GPU on
  fw->BackgroundPass(0x80000000u);
  EXPECT_EQ(fw->power_state(), 2u);
  auto lines = Lines();
  EXPECT_FALSE(Has(lines, "trace 0x105"));
  EXPECT_TRUE(Has(lines, "trace 0x11a"));  // only the idle check ran
  fw->BackgroundPass(0x40000000u);
  EXPECT_TRUE(Has(Lines(), "trace 0x105"));  // on its own the check runs
  fw->BackgroundPass(0x60000000u);
  EXPECT_EQ(fw->power_state(), 4u);
  lines = Lines();
  EXPECT_TRUE(Has(lines, "trace 0x101 ctx 1 (0x0, 0x20000000"));
  EXPECT_FALSE(Has(lines, "trace 0x105"));
}

}  // namespace gfx::test
