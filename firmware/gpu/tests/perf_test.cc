// Performance control: the state choice from a request and the limits,
// the duty cycle and dither it leads to, the controller tick's records,
// and the register poll's time limit.
#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

class Perf : public Gfx {
 protected:
  void SetUp() override {
    W::Set<uint32_t>(world->config(), 0x2f8, 1);
    W::Set<uint32_t>(world->config(), 0x300, 1);
    W::Set<uint32_t>(world->config(), 0x3e0, 3);
    W::Set<uint32_t>(world->host_control(), 0, 0xffffffff);
    Reboot();
  }
  // The firmware booted again, on the configuration as it now is: the
  // performance states are taken at boot.
  void Reboot() {
    fw->Reset();
    ASSERT_TRUE(Boot());
    pr = world->At(W::Get<uint64_t>(world->root(), 0xe8));
    W::Set<uint32_t>(pr, 0x4, 10);
    W::Set<uint32_t>(pr, 0x74c, 300);
    for (uint32_t i = 1; i <= 3; ++i) W::Set<float>(pr, 0x190 + 4 * i, 2.0f);
    W::Set<uint32_t>(pr, 0x250, 1);
  }
  uint32_t P(uint64_t at) { return W::Get<uint32_t>(pr, at); }
  uint8_t* pr = nullptr;
};

TEST_F(Perf, TheStateChoice) {
  struct Case {
    uint32_t request, host_limit;
    uint32_t mode, low, high, result, reason;
    uint32_t second_limit = 0, host_limit2 = 0;
  };
  const Case cases[] = {
      {250, 0, 1, 2, 3, 250, 0},  {300, 0, 0, 3, 3, 300, 0},   {60, 0, 2, 0, 1, 60, 0},
      {300, 150, 1, 1, 2, 150, 6}, {400, 0, 0, 3, 3, 300, 1},  {0, 0, 2, 0, 1, 0, 0},
      {99, 0, 2, 0, 1, 99, 0},     {400, 0, 0, 3, 3, 300, 2, 300}, {400, 0, 0, 2, 2, 200, 7, 0, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    W::Set<uint32_t>(pr, 0x850, c.request);
    W::Set<uint32_t>(world->host_control(), 0x58b0, c.host_limit);
    W::Set<uint32_t>(world->host_control(), 0x58ac, c.host_limit2);
    W::Set<uint32_t>(pr, 0xa00, c.second_limit != 0 ? 1 : 0);
    W::Set<uint32_t>(pr, 0xb2c, c.second_limit);
    W::Set<float>(pr, 0x14, 0.25f);
    fw->PerfSelectTarget();
    EXPECT_FLOAT_EQ(W::Get<float>(pr, 0x14), 1.0f);
    EXPECT_EQ(P(0x0c), c.mode);
    EXPECT_EQ(P(0x2c), c.low);
    EXPECT_EQ(P(0x30), c.high);
    EXPECT_EQ(P(0x50), c.result);
    EXPECT_EQ(P(0x4c), c.reason);
  }
}

// The utilisation step over one 24,000-tick period: the foreground load
// against the target through the filter, the integral and the output, the
// request from the output within its bounds; the host's overrides, the
// background-only period, the reset below the target, the alternate gains,
// the fixed output and, while +0x3c is set, only a rising output kept.
TEST_F(Perf, TheUtilisationStep) {
  struct Case {
    const char* what;
    uint32_t busy;  // +0x10c4
    uint32_t elapsed = 23000, length = 24000, threshold = 10, request_max = 300;
    uint32_t target_override = 0, request_override = 0, background = 0, rise_only = 0, alternate = 0;
    float previous = 60, previous_output = 0, fixed = 0, upper = 100;
    uint32_t request_before = 150, offset = 0;
    uint32_t u = 100, target = 60;
    float y = 80, e = 20, integral = 5, output = 10;
    uint32_t request = 120;
  };
  const Case cases[] = {
      {.what = "the whole period busy", .busy = 1000},
      {.what = "more than the period busy", .busy = 30000},
      {.what = "the host's target", .busy = 1000, .target_override = 70, .target = 70, .e = 10, .integral = 2.5f,
       .output = 5, .request = 110},
      {.what = "the host's request", .busy = 1000, .request_override = 250, .request = 250},
      {.what = "below the target with the request at its base", .busy = 0, .request_before = 100, .u = 50, .y = 60,
       .e = 0, .integral = 0, .output = 0, .request = 100},
      {.what = "background only", .busy = 1000, .background = 1, .u = 4, .y = 32, .e = -28, .integral = 0,
       .output = 0, .request = 100},
      {.what = "rise only, a lower output", .busy = 1000, .rise_only = 1, .previous_output = 20, .y = 60, .e = 0,
       .integral = 0, .output = 20, .request = 140},
      {.what = "rise only, a higher output", .busy = 1000, .rise_only = 1, .previous_output = 5},
      {.what = "the alternate gains", .busy = 1000, .alternate = 1, .previous = 120, .y = 105, .e = 45,
       .integral = 22.5f, .output = 45, .request = 190},
      {.what = "a fixed output", .busy = 1000, .fixed = 7, .output = 7, .request = 114},
      {.what = "the upper bound", .busy = 1000, .upper = 8, .output = 8, .request = 116},
      {.what = "the target offset", .busy = 1000, .offset = 10, .output = 12.5f, .request = 125},
      {.what = "99.6% of a short period", .busy = 239, .elapsed = 0, .length = 240, .u = 99, .y = 79.5f, .e = 19.5f,
       .integral = 4.875f, .output = 9.75f, .request = 119},
      {.what = "101% of a short period", .busy = 101, .elapsed = 0, .length = 100},
      {.what = "at the target with the request at its base", .busy = 14400, .elapsed = 0, .previous = 50,
       .request_before = 100,
       .u = 60, .y = 60, .e = 0, .integral = 0, .output = 0, .request = 100},
      {.what = "the alternate gains not enabled", .busy = 1000, .previous = 120, .y = 110, .e = 50,
       .integral = 12.5f, .output = 25, .request = 150},
      {.what = "the alternate gains at their threshold", .busy = 1000, .threshold = 100, .alternate = 1,
       .previous = 120, .y = 105, .e = 45, .integral = 22.5f, .output = 45, .request = 190},
      {.what = "rise only, an equal output", .busy = 1000, .rise_only = 1, .previous_output = 10},
      {.what = "the request's upper bound", .busy = 1000, .request_max = 15, .request = 115},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* hc = world->host_control();
    W::Set<uint32_t>(hc, 0x5914, c.target_override);
    W::Set<uint32_t>(hc, 0x5918, c.request_override);
    W::Set<uint32_t>(pr, 0x3c, c.rise_only);
    W::Set<uint32_t>(pr, 0x7e8, 60);
    W::Set<uint32_t>(pr, 0x7ec, 1);
    W::Set<uint32_t>(pr, 0x7f0, c.alternate);
    W::Set<uint32_t>(pr, 0x7f4, c.threshold);
    const float gains[] = {0.5f, 0.25f, 0.5f, 0.75f, 0.25f, 0.5f};  // filter, input, integral and alternates
    for (uint32_t i = 0; i < 6; ++i) W::Set<float>(pr, 0x7f8 + 4 * i, gains[i]);
    W::Set<float>(pr, 0x810, 0);
    W::Set<float>(pr, 0x814, c.upper);
    W::Set<float>(pr, 0x818, 0.25f);
    W::Set<float>(pr, 0x81c, 0.5f);
    W::Set<float>(pr, 0x820, 2);
    W::Set<int32_t>(pr, 0x824, 0);
    W::Set<int32_t>(pr, 0x828, static_cast<int32_t>(c.request_max));
    W::Set<uint32_t>(pr, 0x82c, 100);
    W::Set<int32_t>(pr, 0x830, static_cast<int32_t>(c.offset));
    W::Set<float>(pr, 0x834, c.previous);
    W::Set<float>(pr, 0x840, 0);
    W::Set<float>(pr, 0x844, 0);
    W::Set<float>(pr, 0x848, c.previous_output);
    W::Set<float>(pr, 0x84c, c.fixed);
    W::Set<uint32_t>(pr, 0x850, c.request_before);
    W::Set<uint32_t>(pr, 0x1088, c.background);
    W::Set<uint64_t>(pr, 0x1094, 0x1'0000'9000);
    W::Set<uint64_t>(pr, 0x10a4, 0x1'0000'9000 - (c.busy != 0 ? c.elapsed : 12000));
    W::Set<uint64_t>(pr, 0x10ac, 0);
    W::Set<uint32_t>(pr, 0x10c4, c.busy);
    fw->PerfController(c.length);
    EXPECT_EQ(P(0x838), c.target);
    EXPECT_EQ(P(0x854), c.request_override);
    EXPECT_EQ(P(0x83c), c.u);
    EXPECT_EQ(P(0x10c4), 0u);
    EXPECT_EQ(W::Get<uint64_t>(pr, 0x10a4), c.background != 0 ? 0x1'0000'9000 - c.elapsed : 0x1'0000'9000);
    EXPECT_EQ(W::Get<uint64_t>(pr, 0x10ac), c.background != 0 ? 0x1'0000'9000 : 0u);
    EXPECT_FLOAT_EQ(W::Get<float>(pr, 0x834), c.y);
    EXPECT_FLOAT_EQ(W::Get<float>(pr, 0x840), c.e);
    EXPECT_FLOAT_EQ(W::Get<float>(pr, 0x844), c.integral);
    EXPECT_FLOAT_EQ(W::Get<float>(pr, 0x848), c.output);
    EXPECT_EQ(P(0x850), c.request);
  }
}

TEST_F(Perf, ADutyCycleAsksForTheGpuToGoOffForItsOffTime) {
  W::Set<uint32_t>(pr, 0x850, 60);
  fw->PerfSelectTarget();
  W::Set<uint64_t>(pr, 0x1094, port->now);
  fw->PerfApply(port->now);
  EXPECT_EQ(P(0x10), 1u);  // duty cycle running
  EXPECT_EQ(P(0x18), 96000u);  // 40% of 10 ms
  EXPECT_EQ(P(0x10e4), 1u);  // the power-down asked for by the duty cycle, at the step's time
  EXPECT_EQ(W::Get<uint64_t>(pr, 0x10e8), port->now);
  // The host's fixed off time, in µs.
  W::Set<uint32_t>(pr, 0x10e4, 0);
  W::Set<uint32_t>(world->host_control(), 0x20, 1000);
  fw->PerfSelectTarget();
  fw->PerfApply(port->now);
  EXPECT_EQ(P(0x18), 24000u);
  W::Set<uint32_t>(world->host_control(), 0x20, 0);
  EXPECT_EQ(port->Take(2) & 0x40000000u, 0x40000000u);
  EXPECT_EQ(port->Take(0) & 0x10000000u, 0x10000000u);
  // A dither: the timer for the low part of the period.
  W::Set<uint32_t>(pr, 0x10e4, 0);
  W::Set<uint32_t>(pr, 0x850, 250);
  fw->PerfSelectTarget();
  fw->PerfApply(port->now);
  EXPECT_EQ(P(0x10), 3u);
  EXPECT_EQ(port->power_timers[0x100], 5000u);  // half of 10 ms, in µs
}

TEST_F(Perf, TheControllerTickWritesItsRecords) {
  Run(0);  // nothing to run
  W::Channel ch = world->NewChannel(1, 0x10);
  world->Append(ch, world->NewWork(3, 5, 1, world->NewGroup(1, 1), world->NewWord()));
  world->PutWork(2, ch.va, ch.write, 5, 2);
  world->Publish(2);
  Run(2);
  ASSERT_EQ(fw->perf_state(), 1u);
  Lines();
  W::Set<uint32_t>(world->host_control(), 0x5918, 300);
  port->now += 240000;
  fw->ControllerTick();
  const auto lines = Lines();
  for (const char* s : {"statistics 0", "statistics 9", "statistics 11", "trace 0x208", "trace 0x20f"})
    EXPECT_TRUE(Has(lines, s)) << s;
  EXPECT_EQ(fw->perf_state(), 3u);
  EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x7a2c), 3u);
  EXPECT_EQ(P(0x8) & 1, 0u);  // the update sequence closed
  EXPECT_EQ(port->power_timers[0x40], 10000u);
  // A period of 0 from the host: no tick, nothing divided by it.
  W::Set<uint32_t>(pr, 0x4, 0);
  fw->ControllerTick();
  EXPECT_TRUE(Lines().empty());
}

// The limiter's parameters as the host may write them: a huge entry
// count, time constants of 0 and 1, no gains, a ceiling override, no
// states at boot, a state count out of range written after the boot;
// nothing divides by zero and the ceiling stays a state × 100 within the
// states the firmware booted with.
TEST_F(Perf, LimiterParametersTheHostGotWrong) {
  uint8_t* hc = world->host_control();
  struct Case {
    const char* name;
    uint32_t count, n, threshold, limit_state, override_ceiling, states;
    uint32_t ceiling;
  };
  const Case cases[] = {
      {"no entries", 0, 0, 0, 0, 0, 3, 300},
      {"a thousand entries, time constant 0 (no gains: the cap limits nothing)", 1000, 0, 0, 150, 0, 3, 300},
      {"time constant 1, threshold never reached", 2, 1, 0xffffffff, 100, 0, 3, 300},
      {"ceiling override", 0, 0, 0, 0, 250, 3, 250},
      {"no states", 0, 0, 0, 0, 0, 0, 100},
      {"99 states written after a boot with 3", 0, 0, 0, 0, 0, 3, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    W::Set<uint32_t>(world->config(), 0x3e0, c.states);
    Reboot();
    W::Set<uint32_t>(world->config(), 0x3e0, 99);
    W::Set<uint32_t>(hc, 0x58bc, 1);
    W::Set<uint32_t>(hc, 0x58c0, c.count);
    for (uint32_t i = 0; i < 8; ++i) {
      W::Set<uint32_t>(hc, 0x58d8 + 12 * i, c.limit_state);
      W::Set<uint32_t>(hc, 0x58dc + 12 * i, c.threshold);
      W::Set<uint32_t>(hc, 0x58e0 + 12 * i, c.n);
    }
    W::Set<uint32_t>(hc, 0x58b8, c.override_ceiling);
    W::Set<uint32_t>(pr, 0x258, 1000);  // measured power
    fw->PowerLimiter(1);
    EXPECT_EQ(P(0x74c), c.ceiling);
    EXPECT_EQ(W::Get<uint32_t>(hc, 0x58bc), 0u);  // the reload was taken
    EXPECT_TRUE(Has(Lines(), "statistics 9"));
  }
  // A step of no length: utilisation 0, nothing divided.
  W::Set<uint32_t>(world->config(), 0x3e0, 3);
  Reboot();
  fw->PerfController(0);
  EXPECT_EQ(P(0x83c), 0u);
}

// Power over the cap: the PI output lowers the ceiling through the
// headroom table, which is indexed by state (state 0 first): with x = 44
// the ceiling is 100 k + 100 (44 - percent k) / (percent k+1 - percent k)
// for the largest state k below 3 whose percent is at most 44, and the
// ceiling minimum (120) when even state 0's is above it.
TEST_F(Perf, PowerOverTheCapLowersTheCeiling) {
  uint8_t* hc = world->host_control();
  struct Case {
    const char* name;
    uint32_t percent[4];
    uint32_t ceiling;
  };
  const Case cases[] = {
      {"state 2 at 30, state 3 at 60: 200 + 100 x 14 / 30", {0, 0, 30, 60}, 246},
      {"state 1 at 40, state 2 at 50: 100 + 100 x 4 / 10", {0, 40, 50, 60}, 140},
      {"states 2 and 3 equal: no fraction", {0, 0, 44, 44}, 200},
      {"a table that falls: no wrap", {0, 60, 30, 0}, 154},
      {"state 2 at 20, state 3 at 60: 200 + 100 x 24 / 40", {0, 10, 20, 60}, 260},
      {"every headroom above x: the minimum", {50, 60, 70, 80}, 120},
      {"every headroom above x, falling: the minimum", {80, 60, 50, 45}, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < 4; ++i) W::Set<uint32_t>(world->config(), 0x568 + 4 * i, c.percent[i]);
    Reboot();
    W::Set<uint32_t>(hc, 0x58bc, 1);
    W::Set<uint32_t>(hc, 0x58c0, 1);
    W::Set<uint32_t>(hc, 0x58d8, 150);  // the entry's limit
    W::Set<uint32_t>(hc, 0x58dc, 500);  // its threshold
    W::Set<float>(hc, 0x58c8, 0.1f);
    W::Set<float>(hc, 0x58cc, 0.1f);
    W::Set<uint32_t>(hc, 0x58d0, 120);  // the ceiling minimum
    W::Set<uint32_t>(pr, 0x258, 1000);
    fw->PowerLimiter(1);
    EXPECT_EQ(P(0x74c), c.ceiling);
  }
  EXPECT_EQ(W::Get<uint16_t>(hc, 0x62), 1000u);
  // The host's cap override at the measured power: no error, no limit.
  W::Set<uint32_t>(hc, 0x58b4, 1000);
  W::Set<uint32_t>(hc, 0x58bc, 1);
  fw->PowerLimiter(1);
  EXPECT_EQ(P(0x74c), 300u);
}

// The limiter's power filter: an exponential average with alpha (N - 1) / N,
// a run of k periods in closed form over at most 4N periods (alpha^k
// whatever k is, after a power-up that missed thousands of periods), a
// measured 0 only decaying. Its value is the host's filtered power (+0x62).
TEST_F(Perf, TheLimitersPowerFilter) {
  uint8_t* hc = world->host_control();
  auto run = [&](uint32_t n, uint32_t periods, uint32_t measured) {
    W::Set<uint32_t>(hc, 0x58bc, 1);  // reload: no entries, no gains
    W::Set<uint32_t>(hc, 0x58c4, n);
    W::Set<uint32_t>(pr, 0x258, measured);
    fw->PowerLimiter(periods);
    return W::Get<uint16_t>(hc, 0x62);
  };
  struct Step {
    uint32_t periods, measured;
  };
  struct Case {
    const char* name;
    uint32_t n;
    std::vector<Step> steps;
    uint16_t filtered;
  };
  const Case cases[] = {
      {"one period from 0: x / N", 4, {{1, 1000}}, 250},
      {"two single periods: 250 x 3/4 + 250", 4, {{1, 1000}, {1, 1000}}, 437},
      {"three periods at once: 250 (1 - (3/4)^3) / (1/4)", 4, {{3, 1000}}, 578},
      {"measured 0 decays: 250 x (3/4)^2", 4, {{1, 1000}, {2, 0}}, 140},
      {"20 periods of N = 2 count as 8: 1000 (1 - 2^-8)", 2, {{20, 1000}}, 996},
      {"N = 1 follows the measurement", 1, {{1, 1000}}, 1000},
      {"8000 periods of N = 2000 at once: 1000 (1 - (1999/2000)^8000)", 2000, {{8000, 1000}}, 981},
      {"then 8000 of measured 0: 981.7 x (1999/2000)^8000", 2000, {{8000, 1000}, {8000, 0}}, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(1, 1, 0), 0u);  // N = 1 takes the measurement: the filter starts at 0
    uint16_t filtered = 0;
    for (const Step& s : c.steps) filtered = run(c.n, s.periods, s.measured);
    EXPECT_EQ(filtered, c.filtered);
  }
}

// Region 8's word around an Ortisk request: 1 after every request while
// +0x304 is 0; a request for state 0 with the pre-inactive hand-shake on
// (+0x368) first writes 2 and waits for the platform to clear bit 1,
// at most 1000 us before it logs and waits on.
TEST_F(Perf, RegionEightsWordAroundAnOrtiskRequest) {
  const uint64_t word = fw->region(8).va, ortisk = fw->region(0).va + 0x1000;
  ASSERT_NE(word, 0u);
  struct Case {
    const char* name;
    uint32_t pre_inactive, long_delay, state, cleared_after;
    bool warned, late;
    uint32_t final_word;
  };
  const Case cases[] = {
      {"a plain request", 0, 0, 0, 0, false, false, 1},
      {"the hand-shake, not for state 2", 1, 0, 2, 0, false, false, 1},
      {"the hand-shake for state 0", 1, 0, 0, 10, true, false, 1},
      {"the hand-shake taken late", 1, 0, 0, 1100, true, true, 1},
      {"a long delay leaves the word", 1, 1, 0, 0, false, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    W::Set<uint32_t>(world->config(), 0x368, c.pre_inactive);
    W::Set<uint32_t>(world->config(), 0x304, c.long_delay);
    port->device[word] = 7;
    port->device[ortisk] = 5;
    Lines();
    bool warned = false;
    uint32_t waits = 0;
    const auto streams = port->on_wait;
    port->on_wait = [&] {
      if (port->device[word] != 2) return;
      warned = true;
      EXPECT_EQ(port->device[ortisk], 5u);  // the request waits for the warning to be taken
      if (++waits == c.cleared_after) port->device[word] = 0;
    };
    fw->SetPerformanceState(c.state);
    port->on_wait = streams;
    EXPECT_EQ(warned, c.warned);
    EXPECT_EQ(port->device[word], c.final_word);
    EXPECT_EQ(port->device[ortisk], c.state);
    const auto lines = Lines();
    EXPECT_EQ(Has(lines, "ERROR: PIO poll from ZunfelHALPreInactivePowerStateChange timeout after 1000us [type:8 "
                         "reg:0x0 expected:0x0 got:0x2 max:1000us], continue wait"),
              c.late);
    EXPECT_EQ(Has(lines, "PIO poll from ZunfelHALPreInactivePowerStateChange finally succeeded after 1100us [type:8 "
                         "reg:0x0 value:0x0 max:1000us]"),
              c.late);
  }
}

TEST_F(Perf, ThePollsTimeLimit) {
  const uint64_t word = fw->region(0).va + 0x2000;
  port->device[word] = 3;
  Lines();
  EXPECT_TRUE(fw->PioPoll(word, 1, 1, 10, nullptr));
  EXPECT_TRUE(Lines().empty());  // already there: no log
  // Late: logged, then the later match.
  uint32_t waits = 0;
  port->on_wait = [&] {
    if (++waits == 400) port->device[word] = 4;
  };
  EXPECT_TRUE(fw->PioPoll(word, 4, 4, 10, "test"));
  const auto lines = Lines();
  EXPECT_TRUE(Has(lines, "ERROR: PIO poll from test timeout after 10us [type:0 reg:0x2000 expected:0x4 got:0x3 "
                         "max:10us], continue wait"));
  EXPECT_TRUE(Has(lines, "PIO poll from test finally succeeded after 400us [type:0 reg:0x2000 value:0x4 max:10us]"));
  // With timeouts fatal.
  W::Set<uint32_t>(world->config(), 0x364, 1);
  port->device[word] = 0;
  waits = 0;
  EXPECT_FALSE(fw->PioPoll(word, 4, 4, 10, nullptr));
  ASSERT_EQ(port->stops.size(), 1u);
  EXPECT_EQ(port->stops[0].rfind("PIO poll timeout after 10us", 0), 0u);
}

// The data masters' shares of the GPU by their best in-flight priority
// and their usage there: the smallest key gets 255, the others 255 less
// how far behind they are; shares in sixteenths (the pixel share takes
// what the rounding left); no in-flight work leaves the register.
TEST_F(Perf, ArbitrationWeights) {
  static constexpr uint64_t kTable[3] = {0xfbc, 0xea4, 0xde8};
  struct Case {
    const char* name;
    uint32_t in_flight[3];
    uint64_t compute_usage;
    uint32_t vertex, pixel, compute;
  };
  const Case cases[] = {
      {"pixel at priority 0 wins", {0x100, 0x1, 0}, 0, 0, 16, 0},
      {"a tie: thirds, the rest to the pixel share", {0x1, 0x1, 0x1}, 0, 5, 6, 5},
      {"compute alone", {0, 0, 0x10000}, 0, 0, 0, 16},
      {"compute 100 behind the vertex data master", {0x1, 0, 0x1}, 100, 9, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t d = 0; d < 3; ++d) W::Set<uint32_t>(world->dm_record(d), kTable[d] + 0x1c8, c.in_flight[d]);
    // Four samples a case: the first clears the counters and takes the
    // levels, the second charges the compute usage there and weighs.
    fw->SampleUsage(false);
    port->regs[0x10918] = 0xabcd0000;
    port->regs[0x10928] = c.compute_usage;
    fw->SampleUsage(false);
    EXPECT_EQ(fw->usage(2, 0), c.compute_usage);
    EXPECT_EQ(port->regs[0x10918], (0xabcd0000u | 1u << 26) | c.vertex << 10 | c.pixel << 5 | c.compute);
    port->regs[0x10928] = 0;
    fw->SampleUsage(true);
    fw->SampleUsage(true);
  }
  for (uint32_t d = 0; d < 3; ++d) W::Set<uint32_t>(world->dm_record(d), kTable[d] + 0x1c8, 0);
  port->writes.clear();
  fw->SampleUsage(false);
  for (const auto& [r, v] : port->writes) EXPECT_NE(r, 0x10918u);
  // Arbitration updates disabled: nothing sampled.
  W::Set<uint32_t>(world->config(), 0x370, 1);
  port->regs[0x10928] = 50;
  fw->SampleUsage(false);
  EXPECT_EQ(port->regs[0x10928], 50u);
}

// Arbitration mode 1's weights by the cycle counter (the table's six rows),
// the register's bits 15-31 kept; the stress state from the counter.
TEST_F(Perf, RandomArbitrationAndTheStressState) {
  struct Case {
    uint32_t counter, vertex, pixel, compute;
  };
  for (const Case& c : {Case{0, 9, 4, 3}, Case{3, 9, 2, 5}, Case{0x101, 2, 9, 5}, Case{1, 4, 9, 3},
                        Case{2, 4, 2, 10}, Case{5, 2, 4, 10}}) {
    SCOPED_TRACE(c.counter);
    port->regs[0x10908] = c.counter;
    port->regs[0x1090c] = 0;
    port->regs[0x10918] = 0xabcdffff;  // bits 15-31 kept
    fw->RandomArbitration();
    EXPECT_EQ(port->regs[0x10918], 0xabcd8000u | c.vertex << 10 | c.pixel << 5 | c.compute);
    EXPECT_EQ(c.vertex + c.pixel + c.compute, 16u);
  }
  port->ortisk_runs = true;
  port->regs[0x10908] = 5;  // x = 5: state 5 mod 3 + 1
  fw->PowerEvent(14);
  EXPECT_EQ(fw->perf_state(), 3u);
  EXPECT_EQ(P(0x38), 3u);
}

// The power estimator: mode 1 programs the state's factors and the
// estimator's constants, 2 only the factors, 3 the temperature's; mode 4
// adds its energy counters; nothing while the model is off. With the
// model the controller's energy comes from those counters.
TEST_F(Perf, ThePowerModel) {
  W::Set<uint32_t>(world->config(), 0x428 + 4, 1000);
  W::Set<uint32_t>(world->config(), 0x468 + 4, 800);
  W::Set<float>(world->config(), 0x4e8 + 4, 2.0f);
  W::Set<float>(world->config(), 0x528 + 4, 1.5f);
  W::Set<uint32_t>(world->config(), 0x3e8 + 4, 400);
  Reboot();
  W::Set<float>(pr, 0x10d4, 1.0f);
  W::Set<float>(pr, 0x10d8, 1.0f);
  port->ortisk_runs = true;
  fw->PowerEvent(14);  // some state: 1 here (counter 0)
  ASSERT_EQ(fw->perf_state(), 1u);
  auto wrote = [&](uint64_t r) {
    for (const auto& [o, v] : port->writes)
      if (o == r) return true;
    return false;
  };
  port->writes.clear();
  fw->PowerModel(1);
  EXPECT_FALSE(wrote(0x10dc0));  // the model is off
  W::Set<uint32_t>(pr, 0x10cc, 1);
  fw->PowerModel(1);
  EXPECT_EQ(port->regs[0x10dc0], 20132u | 12884ull << 16 | 1258ull << 32);
  EXPECT_TRUE(wrote(0x10e70));
  // The state's values are those of the boot: the host's later writes
  // change nothing.
  W::Set<float>(pr, 0x10d4, 1000.0f);
  fw->PowerModel(2);
  const uint32_t factors = port->regs[0x10e70];
  EXPECT_EQ(factors, 85u);  // 1000 / 400 x 1000 x 0.030061845 x e^1.5123951 / 1000 / 0.004
  for (uint64_t at : {0x3e8u, 0x428u, 0x468u, 0x4e8u, 0x528u}) W::Set<uint32_t>(world->config(), at + 4, 0);
  fw->PowerModel(2);
  EXPECT_EQ(port->regs[0x10dc0], 20132u | 12884ull << 16 | 1258ull << 32);
  EXPECT_EQ(port->regs[0x10e70], factors);
  W::Set<float>(pr, 0x10d4, 1.0f);
  EXPECT_EQ(port->regs[0x10da0], 5u);
  EXPECT_EQ(port->regs[0x123a8], 182u);
  EXPECT_EQ(port->regs[0x12398], 1u);
  port->writes.clear();
  fw->PowerModel(3);
  EXPECT_TRUE(wrote(0x10e70));
  EXPECT_FALSE(wrote(0x10dc0));
  EXPECT_FALSE(wrote(0x10da0));
  W::Set<uint32_t>(pr, 0x10dc, 10);
  port->regs[0x10db0] = 20;
  port->regs[0x10db8] = 30;
  fw->PowerModel(4);
  EXPECT_EQ(P(0x10dc), 60u);
  Lines();
  fw->EnergyAccount(24000);
  EXPECT_TRUE(Has(Lines(), "statistics 0: 0x0 0x0 0x0 0x0 0x0 0x0 0x44c"));  // (60 + 50) x 10
  EXPECT_EQ(P(0x10dc), 0u);
  EXPECT_EQ(P(0x258), 110u * 240 / 24000);
}

// The energy of a period: from the states' coefficients over their
// weighted times, or with the power model from the GPU's energy counters;
// the totals, the host's copy, statistics 0 and the measured power.
TEST_F(Perf, TheEnergyOfAPeriod) {
  struct Case {
    uint32_t model, length;
    uint32_t energy, power;
    float total;
  };
  for (const Case& c : {Case{0, 240, 300000, 30000, 300000 / 1000000.0f}, Case{1, 7, 600, 2057, 60 / 100000.0f}}) {
    SCOPED_TRACE(c.model);
    W::Set<uint32_t>(pr, 0x10cc, c.model);
    W::Set<uint32_t>(pr, 0x264, 1200000);  // states 1 and 2, coefficient 2
    W::Set<uint32_t>(pr, 0x268, 2400000);
    W::Set<uint32_t>(pr, 0x10dc, 10);
    port->regs[0x10db0] = 20;
    port->regs[0x10db8] = 30;
    W::Set<float>(pr, 0x10e0, 0);
    W::Set<uint64_t>(pr, 0x10f4, 0);
    Lines();
    fw->EnergyAccount(c.length);
    EXPECT_TRUE(Has(Lines(), "statistics 0: 0x0 0x0 0x0 0x0 0x0 0x0 " + host::gfx::Hex(c.energy)));
    EXPECT_EQ(W::Get<uint64_t>(pr, 0x10f4), c.energy);
    EXPECT_EQ(W::Get<uint64_t>(world->host_control(), 0x7a34), c.energy);
    EXPECT_EQ(W::Get<float>(pr, 0x10e0), c.total);
    EXPECT_EQ(P(0x258), c.power);
    EXPECT_EQ(P(0x264), 0u);
  }
}

// The power-down step by its power step: a requested power-down while a
// duty cycle keeps the GPU off until its wake time only ends the step (4);
// the off phase of a duty cycle keeps its off time (step 2, the power-off
// delay timer armed for it in µs).
TEST_F(Perf, ThePowerDownStepByThePowerStep) {
  W::Set<uint32_t>(pr, 0x10, 2);
  Lines();
  fw->PowerEvent(2);
  EXPECT_EQ(P(0x10), 4u);
  EXPECT_FALSE(Has(Lines(), "statistics 3"));
  W::Set<uint32_t>(pr, 0x0c, 2);
  W::Set<uint32_t>(pr, 0x10, 1);
  W::Set<uint32_t>(pr, 0x18, 48000);
  fw->PowerEvent(3);
  EXPECT_EQ(P(0x10), 2u);
  EXPECT_EQ(port->power_timers[0x80], 2000u);
  EXPECT_TRUE(Has(Lines(), "statistics 3"));
}

// A power-up after three and a half controller periods off: the missed
// periods are run at once (the update sequence moves by 2 for each) and
// the timer is armed for the rest of the current one. Within the period
// the GPU went off in: the period goes on by its mode; a mode the
// controller never sets stops the image.
TEST_F(Perf, ThePowerUpCatchesUpWithTheMissedPeriods) {
  port->ortisk_runs = true;
  W::Set<uint32_t>(world->host_control(), 0x5918, 100);  // state 1 throughout
  fw->GpuPowerUp();
  fw->PowerEvent(1);
  ASSERT_EQ(fw->perf_state(), 1u);
  fw->PowerEvent(2);  // powered off
  const uint32_t sequence = P(0x8);
  port->now += 24000 * 35;  // 3.5 periods of 10 ms
  fw->GpuPowerUp();
  fw->PowerEvent(1);
  EXPECT_EQ(P(0x8), sequence + 6);
  EXPECT_EQ(port->power_timers[0x40], 5000u);  // half a period left
  // The catch-up runs the limiter and the state choice; it traces no
  // controller tick's selection (0x20f).
  const auto lines = Lines();
  EXPECT_TRUE(Has(lines, "trace 0x209"));
  EXPECT_FALSE(Has(lines, "trace 0x20f"));
  EXPECT_EQ(fw->perf_state(), 1u);
  struct Case {
    uint32_t mode;
    uint64_t next_switch;  // from now
    uint32_t step, index;
  };
  for (const Case& c : {Case{0, 0, 0, 0}, Case{1, 2400, 3, 0}, Case{1, 0, 0, 1}, Case{2, 0, 0, 1}}) {
    SCOPED_TRACE(c.mode);
    fw->PowerEvent(2);
    port->now += 240;  // within the period
    W::Set<uint32_t>(pr, 0x0c, c.mode);
    W::Set<uint32_t>(pr, 0x34, 0);
    W::Set<uint64_t>(pr, 0x1c, port->now + c.next_switch);
    fw->GpuPowerUp();
    fw->PowerEvent(1);
    EXPECT_EQ(P(0x10), c.step);
    EXPECT_EQ(P(0x34), c.index);
    if (c.step == 3) {
      EXPECT_EQ(port->power_timers[0x100], 100u);
    }
  }
  fw->PowerEvent(2);
  port->now += 240;
  W::Set<uint32_t>(pr, 0x0c, 7);
  fw->GpuPowerUp();
  fw->PowerEvent(1);
  ASSERT_EQ(port->stops.size(), 1u);
  EXPECT_EQ(port->stops[0], "zunfelPowerHandlePowerUp: !!! Fatal Error: Unknown Power state mode!");
}

}  // namespace
}  // namespace gfx::test
