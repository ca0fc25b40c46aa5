#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel_fixture.h"
#include "nimbra/arch.h"
#include "nimbra/interrupt.h"
#include "nimbra/patchbay.h"
#include "nimbra/timebase.h"
#include "nimbra/drelby.h"
#include "nimbra/wrapper.h"
#include "soc/access.h"

namespace nimbra::testing {
namespace {

using DeviceTest = KernelTest;

TEST_F(DeviceTest, TimeBaseAndDecrementerConversionsAt24MHz) {
  std::vector<uint64_t> got;
  Boot([&] {
    got.push_back(_nbrk_timebase.ticks_per_us);
    got.push_back(_nbrk_timebase_ticks_to_time(&_nbrk_timebase, 1));          // rounds down
    got.push_back(_nbrk_decrementer_ticks_to_time(&_nbrk_decrementer, 1));    // rounds up
    got.push_back(_nbrk_timebase_time_to_ticks(&_nbrk_timebase, 10));
    got.push_back(_nbrk_decrementer_time_to_ticks(&_nbrk_decrementer, UINT64_MAX));  // saturates
    // A frequency that is not whole MHz goes through the frequency.
    nbrk_decrementer_device odd = _nbrk_decrementer;
    NBRK_dev_control(&odd.dev, NBRK_DEV_CTRL_SET_FREQUENCY, 19'200'000, nullptr);
    got.push_back(odd.ticks_per_us);
    got.push_back(_nbrk_decrementer_time_to_ticks(&odd, 1));   // 19.2 up to 20
    got.push_back(_nbrk_decrementer_ticks_to_time(&odd, 20));  // 1.04 up to 2
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint64_t>{24, 0, 1, 240, UINT64_MAX, 0, 20, 2}));
}

// The loader's "v8Fq" stands for the counter's frequency when it is not 0.
TEST_F(DeviceTest, TheBootParameterV8FqGivesTheCounterFrequency) {
  uint8_t* bay = _nbrk_patchbay_base();
  size_t at = 0;
  for (uint32_t tag = 0, size = 0; at + 8 <= _nbrk_patchbay_size(); at += 8 + size) {
    std::memcpy(&tag, bay + at, 4);
    std::memcpy(&size, bay + at + 4, 4);
    if (tag == NBRK_PATCH_TAG("v8Fq")) break;
  }
  ASSERT_LT(at + 12, _nbrk_patchbay_size());
  const uint32_t patched = 48'000'000;
  std::memcpy(bay + at + 8, &patched, 4);
  std::vector<uint64_t> got;
  Boot([&] {
    got = {_nbrk_timebase.frequency, _nbrk_timebase.ticks_per_us, _nbrk_decrementer.frequency,
           _nbrk_decrementer.ticks_per_us};
  });
  Run();
  std::memset(bay + at + 8, 0, 4);  // the build's 0: CNTFRQ
  EXPECT_EQ(got, (std::vector<uint64_t>{48'000'000, 48, 48'000'000, 48}));
}

TEST_F(DeviceTest, TimeBaseSetTime) {
  std::vector<uint64_t> got;
  Boot([&] {
    _nbrk_timebase_set_time(nullptr, 5'000'000);
    got.push_back(NBRK_timebase_get_time());
    _nbrk_timebase_set_time(nullptr, -1);  // ignored
    got.push_back(NBRK_timebase_get_time());
    NBRK_scheduler_pause(0);
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint64_t>{5'000'000, 5'000'000}));
}

TEST_F(DeviceTest, DecrementerLoadsAtLeastOneTickAndAtMost31Bits) {
  std::vector<uint64_t> got;
  Boot([&] {
    const uint32_t enabled = NBRK_disable_interrupts();
    for (uint64_t ticks : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 33}) {
      _nbrk_decrementer_arm(&_nbrk_decrementer, ticks);
      got.push_back(static_cast<uint32_t>(_nbrk_arch_read_cntp_tval()));
      got.push_back(_nbrk_decrementer.rest);
    }
    NBRK_dev_control(&_nbrk_decrementer.dev, NBRK_DEV_CTRL_TIMER_INTERRUPT, 0, nullptr);
    uint64_t remaining = 0;
    got.push_back(_nbrk_decrementer_remaining(&_nbrk_decrementer, &remaining));
    NBRK_restore_interrupts(enabled);
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint64_t>{1, 0, 1, 0, 0x7FFFFFFF, (uint64_t{1} << 33) - 0x7FFFFFFF, NBRK_ST_NOT_READY}));
}

// A timer 2^33 ticks away (about six minutes) fires exactly then, after the
// decrementer re-armed itself with the rest.
TEST_F(DeviceTest, LongTimerReArmsTheDecrementer) {
  Boot([this] {
    BecomeMainThread();
    NBRK_scheduler_pause((uint64_t{1} << 33) / kTicksPerUs);
    LogAt("woke");
  });
  Run();
  EXPECT_EQ(log_, std::vector<std::string>{"woke@" + std::to_string((uint64_t{1} << 33) / kTicksPerUs)});
}

// A generic timer that reaches the core through the wrapper's line 3: that
// line's handler stops the timer and triggers the timer's own line, whose
// handler re-arms for the rest of a long wait or runs the software timers.
TEST_F(DeviceTest, DecrementerRoutedThroughTheWrapper) {
  simcore::CoreConfig routed = nimbra_port::DefaultCoreConfig();
  routed.timer_line = nimbra_port::WrapperIcuModel::kWrapperLineBase + 3;
  config_.decrementer_wrapper_interrupt = NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_WRAPPER, 3);
  RestartOn(routed, [this] {
    BecomeMainThread();
    NBRK_scheduler_pause(100);
    LogAt("short");
    NBRK_scheduler_pause((uint64_t{1} << 33) / kTicksPerUs);
    LogAt("long");
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(log_, (std::vector<std::string>{"short@100", "long@" + std::to_string(100 + (uint64_t{1} << 33) / kTicksPerUs)}));
}

TEST_F(DeviceTest, InterruptMaskCalls) {
  std::vector<uint64_t> got;
  Boot([&] {
    got.push_back(NBRK_are_interrupts_enabled());
    got.push_back(NBRK_disable_interrupts());
    got.push_back(NBRK_disable_interrupts());
    NBRK_restore_interrupts(0);
    got.push_back(NBRK_are_interrupts_enabled());
    NBRK_restore_interrupts(1);
    got.push_back(NBRK_are_interrupts_enabled());
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint64_t>{1, 1, 0, 0, 1}));
}

TEST_F(DeviceTest, InterruptNumbersAreChecked) {
  struct Case {
    uint32_t interrupt;
    nbrk_status_t attach;
  };
  const Case cases[] = {{NBRK_INTERRUPT(1, 0), NBRK_ST_OK},    {NBRK_INTERRUPT(1, 127), NBRK_ST_OK},
                        {0x10080, NBRK_ST_BAD_ARGUMENT},       {NBRK_INTERRUPT(4, 11), NBRK_ST_OK},
                        {NBRK_INTERRUPT(4, 12), NBRK_ST_BAD_ARGUMENT}, {NBRK_INTERRUPT(7, 15), NBRK_ST_OK},
                        {NBRK_INTERRUPT(7, 16), NBRK_ST_BAD_ARGUMENT}, {NBRK_INTERRUPT(2, 1), NBRK_ST_BAD_ARGUMENT},
                        {0, NBRK_ST_BAD_ARGUMENT}};
  std::vector<nbrk_status_t> got;
  std::vector<nbrk_status_t> other;
  Boot([&] {
    for (const Case& c : cases) got.push_back(NBRK_interrupt_attach(c.interrupt, [](void*) {}, nullptr));
    NBRK_interrupt_attach(NBRK_INTERRUPT(1, 5), [](void*) {}, nullptr);
    other.push_back(NBRK_interrupt_trigger(NBRK_INTERRUPT(1, 5)));  // attached without the ack flag
    other.push_back(NBRK_interrupt_configure(NBRK_INTERRUPT(1, 5), 0x01));
    other.push_back(NBRK_interrupt_configure(NBRK_INTERRUPT(1, 5), NBRK_ICU_CONFIGURE_ACK));
    other.push_back(NBRK_interrupt_trigger(NBRK_INTERRUPT(1, 5)));
    other.push_back(NBRK_interrupt_trigger(NBRK_INTERRUPT(4, 5)));
    other.push_back(NBRK_dev_control(&_NBRK_dev_wrapper_icu.dev, 77, 0, nullptr));
  });
  Run();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].attach) << std::hex << cases[i].interrupt;
  EXPECT_EQ(other, (std::vector<nbrk_status_t>{NBRK_ST_NOT_SUPPORTED, NBRK_ST_NOT_SUPPORTED, NBRK_ST_OK, NBRK_ST_OK,
                                               NBRK_ST_NOT_SUPPORTED, NBRK_ST_UNKNOWN_OPERATION}));
}

nbrk_status_t EnableSlot(uint32_t interrupt, bool on) {
  return NBRK_dev_call<nbrk_status_t (*)(nbrk_device*, uint32_t, bool)>("t.c", 1, &_NBRK_dev_wrapper_icu.dev,
                                                                         NBRK_ICU_SLOT_ENABLE, interrupt, on);
}

// Slot 5 answers whether the line was masked before it; for the interrupt
// being handled it answers the old value of the flag that unmasks the line
// when its handler returns.
TEST_F(DeviceTest, EnableAnswersWhetherTheLineWasMasked) {
  static std::vector<uint64_t> got;
  got.clear();
  Boot([] {
    BecomeMainThread();
    const uint32_t line = NBRK_INTERRUPT(1, 61);
    got.push_back(EnableSlot(line, true));   // masked out of reset
    got.push_back(EnableSlot(line, true));
    got.push_back(EnableSlot(line, false));
    got.push_back(EnableSlot(line, false));
    got.push_back(EnableSlot(NBRK_INTERRUPT(7, 9), true));  // group line 8..15, masked out of reset
    got.push_back(EnableSlot(NBRK_INTERRUPT(7, 15), true));
    got.push_back(EnableSlot(NBRK_INTERRUPT(4, 2), false));  // the wrapper's own sources have no mask
    NBRK_interrupt_attach(line, [](void*) {
      got.push_back(EnableSlot(NBRK_INTERRUPT(1, 61), false));
      got.push_back(EnableSlot(NBRK_INTERRUPT(1, 61), false));
      got.push_back(EnableSlot(NBRK_INTERRUPT(1, 61), true));
    }, nullptr);
    NBRK_interrupt_configure(line, NBRK_ICU_CONFIGURE_ACK);
    NBRK_interrupt_enable(line);
    NBRK_interrupt_trigger(line);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(got, (std::vector<uint64_t>{1, 0, 0, 1, 1, 0, 0, 1, 0, 0}));
  EXPECT_FALSE(machine_icu().masked(61));  // its handler left it enabled
}

// Over a power-down the controller keeps its masks: a state that keeps
// device context (9 and above) leaves every line as it is, a deeper one
// masks every line and both groups first; power-up puts the saved masks
// back. Both control words read 10 once the controller is set up.
TEST_F(DeviceTest, InterruptControllerPowerDownAndRestore) {
  std::vector<uint64_t> got;
  Boot([&] {
    nimbra_port::WrapperIcuModel& icu = KernelTest::Self().machine_icu();
    got.push_back(icu.Peek<uint32_t>(0xC00));
    got.push_back(icu.Peek<uint32_t>(0xC04));
    NBRK_interrupt_enable(NBRK_INTERRUPT(1, 40));
    NBRK_interrupt_enable(NBRK_INTERRUPT(7, 3));
    NBRK_interrupt_enable(NBRK_INTERRUPT(7, 11));
    const uint32_t enabled = NBRK_disable_interrupts();
    for (uint64_t state : {9, 8}) {
      NBRK_dev_control(&_NBRK_dev_wrapper_icu.dev, NBRK_DEV_CTRL_POWER_DOWN, state, nullptr);
      got.push_back(icu.masked(40));
      got.push_back(icu.masked(nimbra_port::WrapperIcuModel::kGroupLineBase + 3));
      got.push_back(icu.masked(nimbra_port::WrapperIcuModel::kGroupLineBase + 11));
      NBRK_dev_control(&_NBRK_dev_wrapper_icu.dev, NBRK_DEV_CTRL_POWER_UP, state, nullptr);
      got.push_back(icu.masked(40));
      got.push_back(icu.masked(41));
    }
    NBRK_restore_interrupts(enabled);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(got, (std::vector<uint64_t>{10, 10, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1}));
}

// A software trigger needs a handler attached to the line as well as the
// acknowledge flag (configure's flag 0x200; flag 0x100 is no such flag): a
// line only configured has no one to take it.
TEST_F(DeviceTest, TriggerNeedsAnAttachedHandler) {
  std::vector<nbrk_status_t> got;
  Boot([&] {
    const uint32_t line = NBRK_INTERRUPT(1, 62);
    got.push_back(NBRK_interrupt_configure(line, 0x200));
    got.push_back(NBRK_interrupt_trigger(line));
    const uint32_t other = NBRK_INTERRUPT(1, 63);
    NBRK_interrupt_attach(other, [](void*) {}, nullptr);
    got.push_back(NBRK_interrupt_configure(other, 0x100));
    got.push_back(NBRK_interrupt_trigger(other));
  });
  Run();
  EXPECT_EQ(got, (std::vector<nbrk_status_t>{NBRK_ST_OK, NBRK_ST_NOT_SUPPORTED, NBRK_ST_OK, NBRK_ST_NOT_SUPPORTED}));
  EXPECT_FALSE(core().line_pending(62));
}

// A software trigger with the acknowledge flag: the handler runs, and a
// handler that disables its own line keeps it masked afterwards.
TEST_F(DeviceTest, HandlerDisablingItsOwnLineKeepsItMasked) {
  static int runs;
  runs = 0;
  Boot([this] {
    BecomeMainThread();
    const uint32_t line = NBRK_INTERRUPT(1, 60);
    NBRK_interrupt_attach(line, [](void*) {
      ++runs;
      NBRK_interrupt_disable(NBRK_INTERRUPT(1, 60));
    }, nullptr);
    NBRK_interrupt_configure(line, NBRK_ICU_CONFIGURE_ACK);
    NBRK_interrupt_enable(line);
    NBRK_interrupt_trigger(line);
    Log("after first");
    NBRK_interrupt_trigger(line);  // masked now: stays pending
    Log("after second");
  });
  Run();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"after first", "after second"}));
  EXPECT_TRUE(machine_icu().masked(60));
}

// An FIQ is taken by a thread that has IRQ masked (NBRK_disable_interrupts
// masks IRQ only), before an IRQ that is pending beside it; its handler
// runs outside thread context with IRQ masked, and the IRQ waits for the
// thread to unmask.
TEST_F(DeviceTest, FiqIsTakenByAThreadWithIrqMasked) {
  constexpr unsigned kFiqLine = 70;
  constexpr unsigned kIrqLine = 71;
  core().SetLineFiq(kFiqLine, true);
  static std::vector<std::string>* log;
  log = &log_;
  Boot([this] {
    BecomeMainThread();
    Spawn("worker", 20, [] {
      for (unsigned l : {kFiqLine, kIrqLine}) {
        const uint32_t line = NBRK_INTERRUPT(1, l);
        NBRK_interrupt_attach(line, [](void* which) {
          std::string seen = static_cast<const char*>(which);
          seen += NBRK_arch_in_thread_context() ? " in thread context" : "";
          seen += NBRK_are_interrupts_enabled() ? " with IRQ enabled" : "";
          log->push_back(seen);
        }, const_cast<char*>(l == kFiqLine ? "fiq" : "irq"));
        NBRK_interrupt_configure(line, NBRK_ICU_CONFIGURE_ACK);
        NBRK_interrupt_enable(line);
      }
      const uint32_t irq = NBRK_disable_interrupts();
      NBRK_interrupt_trigger(NBRK_INTERRUPT(1, kIrqLine));
      NBRK_interrupt_trigger(NBRK_INTERRUPT(1, kFiqLine));
      _nbrk_arch_poll();
      log->push_back(NBRK_are_interrupts_enabled() ? "irq unmasked by the fiq" : "irq still masked");
      NBRK_restore_interrupts(irq);
      log->push_back("restored");
    });
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(log_, (std::vector<std::string>{"fiq", "irq still masked", "irq", "restored"}));
  EXPECT_FALSE(machine_icu().masked(kFiqLine));  // unmasked again after its handler
}

TEST_F(DeviceTest, MissingMethodsStopTheImage) {
  struct Case {
    const char* what;
    void (*body)();
    const char* text;
  };
  static const nbrk_dev_method null_table[2] = {nullptr, nullptr};
  static nbrk_device null_device{null_table, 0, 0, 0};
  static const Case cases[] = {
      {"bad method", [] {
         NBRK_dev_call<uint64_t (*)(nbrk_device*)>("t.c", 1, &_nbrk_timebase.dev, 1);
       }, "!Mthd:0x"},
      {"null slot", [] { NBRK_dev_control(&null_device, 1, 0, nullptr); }, "\t_fn != 0\n"},
      {"null device", [] { NBRK_dev_map_registers(nullptr); }, "\thandle != 0\n"},
      {"frequency 0", [] { NBRK_dev_control(&_nbrk_decrementer.dev, NBRK_DEV_CTRL_SET_FREQUENCY, 0, nullptr); },
       "\tfreq\n"},
      {"arm without a frequency", [] {
         static nbrk_decrementer_device bare;
         bare = _nbrk_decrementer;
         bare.frequency = 0;
         _nbrk_decrementer_arm(&bare, 5);
       }, "\tinstance->frequency != 0\n"},
  };
  static int which;
  for (which = 0; which < static_cast<int>(std::size(cases)); ++which) {
    SCOPED_TRACE(cases[which].what);
    Restart([] { cases[which].body(); });
    EXPECT_EQ(Run(), simcore::RunResult::kStopped);
    EXPECT_NE(StopText().find(cases[which].text), std::string::npos) << StopText();
  }
}

}  // namespace
}  // namespace nimbra::testing

namespace nimbra::testing {
namespace {


TEST_F(DeviceTest, WrapperConfigurationWritesItsFieldsAndStartFlags) {
  std::vector<uint64_t> got;
  Boot([&] {
    static nbrk_wrapper_config_device w;
    w = {{_nbrk_wrapper_config_methods, NBRK_WRAPPER_BASE, NBRK_WRAPPER_SIZE, 0}, 0x12, 1, 5, true, false};
    got.push_back(NBRK_dev_control(&w.dev, NBRK_DEV_CTRL_INIT, 0, nullptr));
    // The registers where the device mapped them.
    const auto WrapperRegister = [](uint64_t offset) { return soc::Read32(w.dev.base + offset); };
    got.push_back(WrapperRegister(0x40));
    got.push_back(WrapperRegister(0x400));
    got.push_back(WrapperRegister(NBRK_WRAPPER_CONFIG_FLAGS));
    NBRK_dev_control(&w.dev, NBRK_WRAPPER_CONFIG_WRITE_A, 0x34, nullptr);
    NBRK_dev_control(&w.dev, NBRK_WRAPPER_CONFIG_WRITE_C, 0xF, nullptr);
    NBRK_dev_control(&w.dev, NBRK_WRAPPER_CONFIG_WRITE_B, 0, nullptr);
    NBRK_dev_control(&w.dev, NBRK_DEV_CTRL_POWER_DOWN, 1, nullptr);
    got.push_back(w.field_a);
    got.push_back(w.field_b);
    got.push_back(w.field_c);
    w.no_start = true;
    got.push_back(NBRK_dev_control(&w.dev, NBRK_DEV_CTRL_POWER_UP, 1, nullptr));
    got.push_back(NBRK_dev_control(&w.dev, 99, 0, nullptr));
  });
  Run();
  EXPECT_FALSE(stopped()) << StopText();
  EXPECT_EQ(got, (std::vector<uint64_t>{NBRK_ST_OK, 0x51201, 1u << 10, 0x60000003, 0x34, 0, 0xF, NBRK_ST_NOT_SUPPORTED,
                                        NBRK_ST_UNKNOWN_OPERATION}));
}

TEST_F(DeviceTest, UnmappedDeviceRegistersStopTheImage) {
  Boot([] {
    static nbrk_wrapper_config_device w{{_nbrk_wrapper_config_methods, NBRK_WRAPPER_BASE, NBRK_WRAPPER_SIZE, 0},
                                        0, 0, 0, false, false};
    NBRK_dev_control(&w.dev, NBRK_WRAPPER_CONFIG_WRITE_B, 1, nullptr);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("ASSERTION FAILED: dev_wrapper_config_v3.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\t(handle)->rdi_mapped\n"), std::string::npos) << StopText();
}

// Over a power-down the decrementer is lost; the time-sync device re-arms
// it for the earliest software-timer deadline on the way up.
TEST_F(DeviceTest, TimeSyncReArmsTheEarliestDeadline) {
  Boot([this] {
    BecomeMainThread();
    static nbrk_time_sync_device sync;
    sync = {{_nbrk_time_sync_methods, 0, 0, 0}, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, false};
    NBRK_dev_control(&sync.dev, NBRK_DEV_CTRL_INIT, 0, nullptr);
    Spawn("sleeper", 20, [this] {
      NBRK_scheduler_pause(700);
      LogAt("woke");
    });
    NBRK_scheduler_pause(100);
    const uint32_t enabled = NBRK_disable_interrupts();
    NBRK_dev_control(&sync.dev, NBRK_DEV_CTRL_POWER_DOWN, 4, nullptr);
    _nbrk_arch_write_cntp_ctl(0);  // the timer does not survive
    NBRK_dev_control(&sync.dev, NBRK_DEV_CTRL_POWER_UP, 4, nullptr);
    NBRK_restore_interrupts(enabled);
  });
  Run();
  EXPECT_EQ(log_, std::vector<std::string>{"woke@700"});
}

TEST_F(DeviceTest, TimeSyncNeverRunsTimeBackwards) {
  std::vector<uint64_t> got;
  Boot([&] {
    BecomeMainThread();
    static nbrk_timebase_device reference;
    reference = _nbrk_timebase;
    static nbrk_time_sync_device sync;
    sync = {{_nbrk_time_sync_methods, 0, 0, 0}, nullptr, nullptr, &reference, 0, 0, 0, 0, 0, false};
    NBRK_dev_control(&sync.dev, NBRK_DEV_CTRL_INIT, 0, nullptr);
    _nbrk_timebase_set_time(&reference, 1'000'000);
    NBRK_dev_control(&sync.dev, NBRK_DEV_CTRL_POWER_DOWN, 4, nullptr);
    NBRK_dev_control(&sync.dev, NBRK_DEV_CTRL_POWER_UP, 4, nullptr);
    got.push_back(NBRK_timebase_get_time());  // moved forward to the reference
    _nbrk_timebase_set_time(&reference, 10);
    NBRK_dev_control(&sync.dev, NBRK_DEV_CTRL_POWER_DOWN, 4, nullptr);
    NBRK_dev_control(&sync.dev, NBRK_DEV_CTRL_POWER_UP, 4, nullptr);
    got.push_back(NBRK_timebase_get_time());  // a reference behind: stays
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint64_t>{1'000'000, 1'000'000}));
}

}  // namespace
}  // namespace nimbra::testing

namespace nimbra::testing {
namespace {

uint64_t ControlWord(KernelTest& t) { return t.machine_control_block().Peek<uint64_t>(0x150000); }

TEST_F(DeviceTest, DrelbyControlPowersDownAndRestores) {
  static nbrk_drelby_device drelby;
  std::vector<uint64_t> words;
  machine_control_block().Poke<uint32_t>(0x120010, 0x1111);
  machine_control_block().Poke<uint32_t>(0x120008, 0x2222);
  machine_control_block().Poke<uint64_t>(0x150000, uint64_t{1} << 37);
  machine_control_block().Poke<uint64_t>(0x51C18, uint64_t{1} << 46);
  machine_control_block().Poke<uint64_t>(0x140010, 0xABCD);
  machine_control_block().Poke<uint64_t>(0x52138, 0x6666);
  Boot([&] {
    drelby = nbrk_drelby_device{{_nbrk_drelby_methods, NBRK_DRELBY_BASE, NBRK_DRELBY_SIZE, 0}, 6, nullptr, 0, 0, 0, 0, 0};
    NBRK_dev_control(&drelby.dev, NBRK_DEV_CTRL_INIT, 0, nullptr);
    words.push_back(ControlWord(KernelTest::Self()));  // wake set, power-down clear
    NBRK_dev_call<void (*)(nbrk_device*, uint32_t)>("t", 0, &drelby.dev, NBRK_DRELBY_SLOT_WRITE_A, 0x9999);
    NBRK_dev_call<void (*)(nbrk_device*, uint32_t)>("t", 0, &drelby.dev, NBRK_DRELBY_SLOT_WRITE_B, 0x7777);
    words.push_back(KernelTest::Self().machine_control_block().Peek<uint32_t>(0x120008));
    NBRK_dev_call<void (*)(nbrk_device*, uint64_t)>("t", 0, &drelby.dev, NBRK_DRELBY_SLOT_WRITE_CORE_BIT, 0);
    NBRK_dev_control(&drelby.dev, NBRK_DEV_CTRL_POWER_DOWN, 4, nullptr);
    words.push_back(ControlWord(KernelTest::Self()));
    NBRK_dev_control(&drelby.dev, NBRK_DEV_CTRL_POWER_UP, 4, nullptr);
    words.push_back(ControlWord(KernelTest::Self()));
    words.push_back(NBRK_dev_call<uint32_t (*)(nbrk_device*)>("t", 0, &drelby.dev, NBRK_DRELBY_SLOT_READ_A));
    words.push_back(KernelTest::Self().machine_control_block().Peek<uint32_t>(0x120008));
    words.push_back(NBRK_dev_call<uint64_t (*)(nbrk_device*)>("t", 0, &drelby.dev, NBRK_DRELBY_SLOT_READ_CORE_BIT));
    uint64_t status[6];
    NBRK_dev_call<void (*)(nbrk_device*, uint64_t*)>("t", 0, &drelby.dev, NBRK_DRELBY_SLOT_STATUS, status);
    words.insert(words.end(), status, status + 6);
  });
  Run();
  const uint64_t wake = uint64_t{1} << 44;
  const uint64_t down = uint64_t{1} << 37;
  EXPECT_EQ(words, (std::vector<uint64_t>{wake, 0x7777, down, 0, 0x1111, 0x2222, 1, 0, 0xABCD, 0, 0x6666, 0, 0}));
}

// An SError before the management endpoint is up is resumed when the
// error-control bits allow it (bit 4 clear, bit 2 set), which clears bit 2;
// otherwise the image stops.
TEST_F(DeviceTest, DrelbySErrorHook) {
  struct Case {
    uint64_t control;
    bool survives;
    uint64_t after;
  };
  static const Case cases[] = {{0x4, true, 0x0}, {0x14, false, 0x14}, {0x0, false, 0x0}};
  static int which;
  for (which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    Restart([] {
      static nbrk_drelby_device drelby;
      drelby = nbrk_drelby_device{{_nbrk_drelby_methods, NBRK_DRELBY_BASE, NBRK_DRELBY_SIZE, 0}, 0, nullptr, 0, 0, 0, 0,
                                  0};
      NBRK_dev_control(&drelby.dev, NBRK_DEV_CTRL_INIT, 0, nullptr);
      nimbra_port::SetErrorControl(cases[which].control);
      simcore::Exception serror;
      serror.exception_class = simcore::ExceptionClass::kSError;
      serror.description = "SError";
      simcore::Core::Current()->TakeException(serror);
      KernelTest::Self().Log("resumed");
    });
    Run();
    EXPECT_EQ(stopped(), !cases[which].survives) << StopText();
    EXPECT_EQ(nimbra_port::ErrorControl(), cases[which].after);
    if (!cases[which].survives) {
      EXPECT_EQ(StopText().rfind("Exception: ESR class 0x2f", 0), 0u) << StopText();
    }
  }
}

}  // namespace
}  // namespace nimbra::testing
