// The GPIO controllers and the GPIO run-loop event source on a booted
// kernel against the hub's GPIO controller model: a pin's edge becomes its
// source's action on the run loop, disarming, the edge callback, level
// modes, the registration table and its limits, the group choice.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gpio_block.h"
#include "Kavren/RunLoop.h"
#include "Kavren/gpio.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/mgmt.h"
#include "nimbra/device.h"
#include "nimbra/interrupt.h"
#include "sensorhub/gpio.h"
#include "soc/bus.h"

namespace {

constexpr uint16_t kPin = 40;  // bank 1

class GpioTest : public kavren_test::GpioBlockTest {
 public:
  void Start(std::function<void(HubGpioController&)> body, uint32_t reserved = 0) {
    Boot([=, this] {
      BecomeMainThread(15);
      RunLoop::init(&loop_, "main", nullptr, 0, 15);
      static HubGpioController c;
      init_ = BringUpController(&c, reserved);
      body(c);
    });
    Run();
  }

  // A source on the main loop whose action counts; the loop runs until
  // `until` actions ran.
  static uint32_t Action(void* self) {
    auto* t = static_cast<GpioTest*>(self);
    ++t->actions_;
    t->stamps_.push_back(t->source_.source.timestamp);
    if (t->actions_ >= t->until_) t->done_ = 1;
    return 0;
  }
  void RunSource(uint32_t until, std::function<void(GpioRunLoopEventSource&)> arrange = nullptr,
                 uint32_t reserved = 0) {
    until_ = until;
    Start([this, arrange](HubGpioController&) {
      RunLoopEventSource::init(&source_.source, &GpioTest::Action, this);
      RunLoop::addEventSource(&loop_, &source_.source.base);
      GpioRunLoopEventSource::init(&source_, kPin);
      GpioRunLoopEventSource::configure(&source_, 0);  // falling edge, pull kept
      if (arrange) arrange(source_);
      GpioRunLoopEventSource::enable(&source_);
      RunLoop::runUntil(&loop_, &done_);
    }, reserved);
  }
  void Edge(bool level) {
    gpio_.SetInput(kPin, level);
    Run();
  }

  RunLoop loop_{};
  GpioRunLoopEventSource source_{};
  uint32_t init_ = 1;
  uint32_t actions_ = 0, until_ = 0;
  std::vector<uint64_t> stamps_;
  volatile uint8_t done_ = 0;
};

TEST_F(GpioTest, AFallingEdgeBecomesTheSourcesActionOnTheRunLoop) {
  RunSource(2);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(init_, 0u);
  EXPECT_EQ(gpio_.Config(kPin) & 0x20E, 0x20Au);  // interrupt enabled, falling edge
  Edge(true);  // rising: nothing
  EXPECT_EQ(actions_, 0u);
  RunForUs(700);
  Edge(false);
  EXPECT_EQ(actions_, 1u);
  Edge(true);
  RunForUs(300);
  Edge(false);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(actions_, 2u);
  ASSERT_EQ(stamps_.size(), 2u);
  EXPECT_GE(stamps_[1] - stamps_[0], 300u);  // each action sees its own edge's time
  EXPECT_EQ(done_, 1);
}

// With group 0 reserved the pin's bank goes to group 1, whose status
// words lie 64 bytes on (0x800 | group << 6 | bank << 2): its edge is
// still found and handled.
TEST_F(GpioTest, AnEdgeInTheSecondGroupIsFoundInThatGroupsStatusWord) {
  RunSource(1, nullptr, 0x1);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ((gpio_.Config(kPin) >> 16) & 7, 1u);
  Edge(true);
  RunForUs(700);
  Edge(false);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(actions_, 1u);
}

TEST_F(GpioTest, DisarmAfterEventMasksThePinAfterItsFirstEdge) {
  RunSource(3, [](GpioRunLoopEventSource& s) { s.disarm_after_event = 1; });
  Edge(true);
  Edge(false);
  EXPECT_EQ(actions_, 1u);
  EXPECT_EQ(source_.armed, 0);
  EXPECT_EQ(gpio_.Config(kPin) & 0xE, 0xEu);  // masked
  Edge(true);
  Edge(false);
  EXPECT_EQ(actions_, 1u);  // masked: no second action
  ASSERT_FALSE(stopped()) << StopText();
}

TEST_F(GpioTest, AnEdgeCallbackReturningZeroEndsTheHandling) {
  static int calls;
  calls = 0;
  RunSource(1, [](GpioRunLoopEventSource& s) {
    s.edge_callback = [](void*, GpioRunLoopEventSource*) -> uint32_t { return ++calls == 1 ? 0 : 1; };
  });
  Edge(true);
  Edge(false);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(actions_, 0u);  // the first edge ended in the callback
  Edge(true);
  Edge(false);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(actions_, 1u);
}

TEST_F(GpioTest, ALevelModeIsMaskedAfterItsInterrupt) {
  static int calls;
  calls = 0;
  uint32_t unmask = 1;
  Start([&](HubGpioController& c) {
    const kavren_gpio_registration_request r{0, nullptr, [](void*) { ++calls; }, nullptr, 0};
    c.configure(5, 0x003, &r);  // low level: the pin reads low, so at once
    unmask = c.mask(5, 0);      // unmasked while still low: once more
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(unmask, 0u);
  EXPECT_EQ(gpio_.Config(5) & 0xE, 0xEu);
}

TEST_F(GpioTest, RegistrationsGroupsAndLimits) {
  std::vector<std::pair<const char*, uint32_t>> got;
  uint32_t used = 0, group_a = 9, group_b = 9, group_c = 9, group_d = 9;
  uint32_t in = 7;
  Start([&](HubGpioController& c) {
    const kavren_gpio_registration_request r{0, nullptr, [](void*) {}, nullptr, 0};
    for (uint32_t pin = 0; pin < 10; ++pin) {
      if (c.configure(pin * 32 % 256 + pin / 8, 0x004, &r) != 0) got.push_back({"a free registration", 1});
    }
    got.push_back({"the eleventh", c.configure(200, 0x004, &r)});
    got.push_back({"the same pin again reuses its registration", c.configure(0, 0x005, &r)});
    used = c.registrationsUsed();
    got.push_back({"pin out of range", c.configure(256, 0x001, nullptr)});
    got.push_back({"interrupt mode without a registration", c.configure(201, 0x004, nullptr)});
    got.push_back({"mask an unregistered pin", c.mask(201, 1)});
    got.push_back({"output", c.configure(201, 0x101, nullptr)});  // output, value 1
    got.push_back({"read", c.readInput(201, &in)});
    got.push_back({"read out of range", c.readInput(300, &in)});
    got.push_back({"an output configuration drops the registration", c.configure(0, 0x001, nullptr)});
    got.push_back({"used after", c.registrationsUsed()});
  }, 0x1);  // group 0 reserved
  ASSERT_FALSE(stopped()) << StopText();
  const std::vector<uint32_t> want = {KAVREN_GPIO_FULL,         0, KAVREN_GPIO_BAD_ARGUMENT, KAVREN_GPIO_BAD_ARGUMENT,
                                      KAVREN_GPIO_BAD_ARGUMENT, 0, 0, KAVREN_GPIO_BAD_ARGUMENT, 0, 9};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].second, want[i]) << got[i].first;
  EXPECT_EQ(used, 10u);
  EXPECT_EQ(in, 1u);
  EXPECT_TRUE(gpio_.Output(201));
  // Group choice: group 0 is reserved; each new bank goes to the group
  // serving the fewest banks, a bank already served keeps its group.
  group_a = (gpio_.Config(32) >> 16) & 7;   // bank 1, the second registration
  group_b = (gpio_.Config(64) >> 16) & 7;   // bank 2
  group_c = (gpio_.Config(1) >> 16) & 7;    // bank 0 again (pin 8 / 8 = 1)
  group_d = (gpio_.Config(0) >> 16) & 7;    // pin 0 is an output now: kept its group bits
  EXPECT_NE(group_a, 0u);
  EXPECT_NE(group_b, 0u);
  EXPECT_NE(group_a, group_b);
  EXPECT_EQ(group_c, 1u);  // bank 0 went first to group 1
  EXPECT_EQ(group_d, 1u);
}

// The pin register each configuration word gives: the interrupt bits of
// its low byte, the pull of bits 9-11, the drive of bits 12-13, bit 14
// from bit 21 when bit 20 or 21 is set, and the output value of bit 8.
TEST_F(GpioTest, EachConfigurationWordGivesItsPinRegister) {
  struct Case {
    uint32_t word, reg;
  };
  const std::vector<Case> cases = {
      {0x001, 0x002},    {0x101, 0x003},    {0x007, 0x22E},    {0x008, 0x24E},    {0x009, 0x26E},
      {0x00A, 0x00E},    {0x00B, 0x202},    {0x000, 0x000},    {0x201, 0x182},    {0x401, 0x082},
      {0x601, 0x102},    {0x2001, 0x8002},  {0x1001, 0x2002},  {0x3001, 0x002},   {0x300001, 0x4002},
      {0x100001, 0x002},
  };
  std::vector<uint32_t> st;
  Start([&](HubGpioController& c) {
    for (size_t i = 0; i < cases.size(); ++i) st.push_back(c.configure(uint32_t(100 + i), cases[i].word, nullptr));
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(st[i], 0u) << std::hex << cases[i].word;
    EXPECT_EQ(gpio_.Config(uint32_t(100 + i)) & 0xFFFF, cases[i].reg) << std::hex << "word 0x" << cases[i].word;
  }
}

// The pin register's electrical options (bits 5-6, 10-11 and 22-23) stay
// as they were whatever the configuration word: only its interrupt, pull,
// drive and output bits change.
TEST_F(GpioTest, AReconfiguredPinKeepsItsElectricalOptions) {
  struct Case {
    uint32_t before, word, after;
  };
  const std::vector<Case> cases = {
      {0xC00C60, 0x001, 0xC00C62},   // every option kept beside the interrupt bits
      {0x000C00, 0x201, 0x000D82},   // bits 10-11 beside the pull
      {0xC00060, 0x2000, 0xC08060},  // bits 5-6 and 22-23 beside the drive
  };
  std::vector<uint32_t> st;
  Start([&](HubGpioController& c) {
    uint64_t base = 0;
    NBRK_vm_map_device(kavren_test::kGpioBase, sensorhub::GpioController::kSize, &base);
    for (size_t i = 0; i < cases.size(); ++i) {
      const uint32_t pin = uint32_t(140 + i);
      soc::Write32(base + 4 * pin, cases[i].before);
      st.push_back(c.configure(pin, cases[i].word, nullptr));
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(st[i], 0u) << i;
    EXPECT_EQ(gpio_.Config(uint32_t(140 + i)), cases[i].after) << std::hex << "from 0x" << cases[i].before;
  }
}

TEST_F(GpioTest, APulseSetsTheLevelForItsLengthThenSignalsItsSource) {
  static kavren_gpio_pulse_trigger t;
  uint32_t first = 1, second = 0, frequency = 0;
  bool high_during = false;
  uint32_t awake_during = 0;
  uint64_t took = 0;
  until_ = 1;
  Start([&](HubGpioController& c) {
    RunLoopEventSource::init(&source_.source, &GpioTest::Action, this);
    RunLoop::addEventSource(&loop_, &source_.source.base);
    KAVREN_gpio_pulse_setup(&t, &c, 7, 500, &source_.source);
    frequency = KAVREN_gpio_pulse_frequency(&t);
    const uint64_t t0 = NBRK_timebase_get_time();
    first = KAVREN_gpio_pulse(&t, 1);
    second = KAVREN_gpio_pulse(&t, 1);  // still running
    uint32_t v = 0;
    c.readInput(7, &v);
    high_during = v == 1;
    awake_during = _nbrk_power.keep_awake;
    RunLoop::runUntil(&loop_, &done_);
    took = NBRK_timebase_get_time() - t0;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_GE(took, 500u);  // the pulse's length
  EXPECT_LT(took, 600u);
  EXPECT_EQ(frequency, 24002560u);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, KAVREN_BUSY);
  EXPECT_TRUE(high_during);
  EXPECT_GE(awake_during, 1u);
  EXPECT_EQ(actions_, 1u);  // the end of the pulse signalled the source
  EXPECT_FALSE(gpio_.Output(7));
  EXPECT_EQ(t.busy, 0);
  EXPECT_EQ(t.awake_held, 0);
  ASSERT_EQ(stamps_.size(), 1u);
}

// The words a source registers with: an edge on option 0 (0x805) or any
// other option (0x804), or the caller's mode with its pull bits set to
// keep; the option byte goes with the registration.
TEST_F(GpioTest, TheSourcesConfigurationWords) {
  struct Case {
    bool mode;
    uint8_t option;
    uint32_t word;  // the mode word given (configureMode)
    uint32_t config;
  } const cases[] = {
      {false, 0, 0, 0x805},         {false, 1, 0, 0x804},          {false, 0xFF, 0, 0x804},
      {true, 2, 0x0E03, 0x0803},    {true, 0, 0x3207, 0x3807},     {true, 5, 0, 0x0800},
  };
  for (const Case& c : cases) {
    GpioRunLoopEventSource s{};
    GpioRunLoopEventSource::init(&s, 0x8005);
    s.debounce_us = 9, s.armed = 1;
    GpioRunLoopEventSource::init(&s, 0x8005);
    if (c.mode)
      GpioRunLoopEventSource::configureMode(&s, c.option, c.word);
    else
      GpioRunLoopEventSource::configure(&s, c.option);
    EXPECT_EQ(s.config, c.config) << int(c.option) << " " << c.word;
    EXPECT_EQ(s.option, c.option);
    EXPECT_EQ(s.pin, 0x8005);
    EXPECT_EQ(s.debounce_us, 0u);
    EXPECT_EQ(s.armed, 0);
  }
  EXPECT_EQ(gpio_pin_index(0x8005), 5u);
}

TEST_F(GpioTest, EveryGroupReservedIsRefused) {
  Start([](HubGpioController&) {}, 0x7F);
  EXPECT_EQ(init_, KAVREN_GPIO_BAD_ARGUMENT);
}

TEST_F(GpioTest, ARefusedRegistrationStopsTheSource) {
  Start([](HubGpioController& c) {
    const kavren_gpio_registration_request r{0, nullptr, [](void*) {}, nullptr, 0};
    for (uint32_t pin = 100; pin < 110; ++pin) c.configure(pin, 0x004, &r);
    static GpioRunLoopEventSource s;
    GpioRunLoopEventSource::init(&s, kPin);
    GpioRunLoopEventSource::configure(&s, 1);
    GpioRunLoopEventSource::enable(&s);
  });
  EXPECT_NE(StopText().find("[GpioRunLoopEventSource:1] assert: "), std::string::npos) << StopText();
}

}  // namespace
