// The power manager against its model (states, targets, bits and fields,
// the refusals), and the hub's crash-log sections: a GPIO pin's
// configuration with its group's status word, the power states of a list
// of domains, and buffers too small for them; the application's GPIO
// poke and read on the first controller.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Kavren/app.h"
#include "Kavren/crash_sections.h"
#include "Kavren/dma_shim.h"
#include "Kavren/gpio_device.h"
#include "Kavren/power_manager.h"
#include "Kavren/status.h"
#include "gpio_block.h"
#include "kernel_case.h"
#include "nimbra/arch.h"
#include "nimbra/uart.h"
#include "sensorhub/baseband_uart.h"
#include "sensorhub/dma_shim.h"
#include "sensorhub/power_manager.h"

namespace {

constexpr uint64_t kPmgrBase = 0x2'4A9C'0000;
// Domain 1 has all three registers, 77 only a state register.
const kavren_power_domain kDomains[] = {
    {1, 0x10, 0x14, 0x18}, {77, KAVREN_PMGR_NONE, 0x24, KAVREN_PMGR_NONE}, {0, 0, 0, 0}};

class PlatformDevices : public kavren_test::GpioBlockTest {
 public:
  PlatformDevices() {
    pmgr_.AddStateRegister(0x14);
    pmgr_.AddStateRegister(0x24);
    soc::Bus::Current()->Attach(kPmgrBase, pmgr_);
  }
  ~PlatformDevices() override { soc::Bus::Current()->Detach(pmgr_); }
  static KavrenPowerManager* Up() {
    static KavrenPowerManager m;
    uint64_t base = 0;
    NBRK_vm_map_device(kPmgrBase, sensorhub::PowerManagerBlock::kSize, &base);
    m.init(base, kDomains);
    return &m;
  }
  sensorhub::PowerManagerBlock pmgr_;
};

TEST_F(PlatformDevices, ThePowerManagerSetsAndReadsItsDomainsAndRefusesBadRequests) {
  struct Step {
    const char* name;
    std::function<uint32_t(KavrenPowerManager*, uint32_t*)> call;
    uint32_t status;
    uint32_t value;  // read back, when the step reads
  };
  const std::vector<Step> steps = {
      {"on", [](KavrenPowerManager* m, uint32_t*) { return m->setState(1, 2); }, 0, 0},
      {"reads on", [](KavrenPowerManager* m, uint32_t* v) { return m->getState(1, v); }, 0, 2},
      {"intermediate", [](KavrenPowerManager* m, uint32_t*) { return m->setState(77, 1); }, 0, 0},
      {"reads intermediate", [](KavrenPowerManager* m, uint32_t* v) { return m->getState(77, v); }, 0, 1},
      {"state 3", [](KavrenPowerManager* m, uint32_t*) { return m->setState(1, 3); }, 0x80000001, 0},
      {"still on", [](KavrenPowerManager* m, uint32_t* v) { return m->getState(1, v); }, 0, 2},
      {"unknown domain", [](KavrenPowerManager* m, uint32_t*) { return m->setState(5, 0); }, 0x8000000C, 0},
      {"domain 0", [](KavrenPowerManager* m, uint32_t* v) { return m->getState(0, v); }, 0x8000000C, 0},
      {"target", [](KavrenPowerManager* m, uint32_t*) { return m->setTarget(1, 1); }, 0, 0},
      {"reads target", [](KavrenPowerManager* m, uint32_t* v) { return m->getTarget(1, v); }, 0, 1},
      {"bit 28", [](KavrenPowerManager* m, uint32_t*) { return m->setStateBit(1, 28, true); }, 0, 0},
      {"reads bit 28", [](KavrenPowerManager* m, uint32_t* v) { return m->getStateBit(1, 28, v); }, 0, 1},
      {"bit 5 is no field", [](KavrenPowerManager* m, uint32_t*) { return m->setStateBit(1, 5, true); },
       0x80000001, 0},
      {"control field", [](KavrenPowerManager* m, uint32_t*) { return m->setField(1, KavrenPowerManager::kControl24, 9); },
       0, 0},
      {"reads control field",
       [](KavrenPowerManager* m, uint32_t* v) { return m->getField(1, KavrenPowerManager::kControl24, v); }, 0, 9},
      {"field value too large",
       [](KavrenPowerManager* m, uint32_t*) { return m->setField(1, KavrenPowerManager::kControl24, 16); },
       0x80000001, 0},
      {"a control register the domain lacks",
       [](KavrenPowerManager* m, uint32_t*) { return m->setField(77, KavrenPowerManager::kControl12, 1); },
       0x8000000B, 0},
      {"a third register the domain lacks",
       [](KavrenPowerManager* m, uint32_t* v) { return m->getField(77, KavrenPowerManager::kThird28, v); },
       0x8000000B, 0},
      {"override pulse", [](KavrenPowerManager* m, uint32_t*) { return m->pulse(1, 24, 1); }, 0, 0},
      {"override cleared", [](KavrenPowerManager* m, uint32_t* v) { return m->getStateBit(1, 31, v); }, 0, 0},
  };
  std::vector<uint32_t> st, got;
  uint32_t raw_before = 0, raw_after = 0;
  Boot([&] {
    BecomeMainThread(15);
    KavrenPowerManager* m = Up();
    for (const Step& s : steps) {
      uint32_t v = 0xEE;
      if (std::string(s.name) == "state 3") raw_before = m->stateRegister(1);
      st.push_back(s.call(m, &v));
      if (std::string(s.name) == "state 3") raw_after = m->stateRegister(1);
      got.push_back(v);
    }
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    EXPECT_EQ(st[i], steps[i].status);
    if (st[i] == 0 && got[i] != 0xEE) { EXPECT_EQ(got[i], steps[i].value); }
  }
  EXPECT_EQ(raw_before, raw_after);  // a refused state writes nothing
}

// Each field of the control and third registers sits at its bits (and
// nowhere else), reads back, and a value wider than the field is refused
// with nothing written.
TEST_F(PlatformDevices, ThePowerManagersFieldsSitAtTheirBits) {
  struct Case {
    KavrenPowerManager::Field field;
    uint32_t value;
    uint64_t offset;  // of domain 1's register
    uint32_t raw;     // the register afterwards, from 0
    uint32_t too_wide;
  };
  const Case cases[] = {
      {KavrenPowerManager::kControl31, 1, 0x10, 0x80000000u, 2},
      {KavrenPowerManager::kControl12, 1, 0x10, 0x1000u, 2},
      {KavrenPowerManager::kControl24, 15, 0x10, 0x0F000000u, 16},
      {KavrenPowerManager::kControl0, 31, 0x10, 0x1Fu, 32},
      {KavrenPowerManager::kThird31, 1, 0x18, 0x80000000u, 2},
      {KavrenPowerManager::kThird28, 3, 0x18, 0x30000000u, 4},
  };
  std::vector<uint32_t> st, raw, read, refused, raw_after_refusal;
  Boot([&] {
    BecomeMainThread(15);
    KavrenPowerManager* m = Up();
    for (const Case& c : cases) {
      pmgr_.Poke<uint32_t>(0x10, 0);
      pmgr_.Poke<uint32_t>(0x18, 0);
      st.push_back(m->setField(1, c.field, c.value));
      raw.push_back(pmgr_.Peek<uint32_t>(c.offset));
      uint32_t v = 0xEE;
      st.push_back(m->getField(1, c.field, &v));
      read.push_back(v);
      refused.push_back(m->setField(1, c.field, c.too_wide));
      raw_after_refusal.push_back(pmgr_.Peek<uint32_t>(c.offset));
    }
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(raw.size(), std::size(cases));
  EXPECT_EQ(st, std::vector<uint32_t>(2 * std::size(cases), 0));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(raw[i], cases[i].raw);
    EXPECT_EQ(read[i], cases[i].value);
    EXPECT_EQ(refused[i], 0x80000001u);
    EXPECT_EQ(raw_after_refusal[i], cases[i].raw);
  }
}

// The state register: a state, a target and the bits leave the status
// bits (8-9, write 1 to clear) alone; testing one clears it only when
// asked; clearing the override clears them; an actual or target state
// other than 0, 4 and 15 reads as 3 with 0x8000000A.
TEST_F(PlatformDevices, ThePowerManagersStateRegisterKeepsItsStatusBits) {
  std::vector<std::pair<const char*, uint32_t>> raw, st;
  uint32_t v = 0;
  Boot([&] {
    BecomeMainThread(15);
    KavrenPowerManager* m = Up();
    auto look = [&](const char* what) { raw.push_back({what, pmgr_.Peek<uint32_t>(0x14)}); };
    pmgr_.Poke<uint32_t>(0x14, 0x300);
    st.push_back({"state on", m->setState(1, 2)});
    look("state on");
    st.push_back({"target on", m->setTarget(1, 2)});
    look("target on");
    st.push_back({"bit 13", m->setStateBit(1, 13, true)});
    st.push_back({"bit 28", m->setStateBit(1, 28, true)});
    look("bits 13 and 28");
    st.push_back({"bit 28 off", m->setStateBit(1, 28, false)});
    look("bit 28 off");
    st.push_back({"bit 8 tested", m->testStatus(1, 8, false, &v)});
    st.push_back({"bit 8 was", v});
    look("bit 8 tested");
    st.push_back({"bit 8 cleared", m->testStatus(1, 8, true, &v)});
    look("bit 8 cleared");
    st.push_back({"bit 8 now", m->testStatus(1, 8, false, &v) | v});
    st.push_back({"bit 9 cleared", m->testStatus(1, 9, true, &v)});
    st.push_back({"bit 9 was", v});
    look("bit 9 cleared");
    pmgr_.Poke<uint32_t>(0x14, 0x300);
    st.push_back({"override on", m->setOverride(1, true)});
    look("override on");
    st.push_back({"override off", m->setOverride(1, false)});
    look("override off");
    pmgr_.Poke<uint32_t>(0x14, 0x70070);
    v = 0;
    st.push_back({"odd state", m->getState(1, &v)});
    st.push_back({"odd state reads", v});
    v = 0;
    st.push_back({"odd target", m->getTarget(1, &v)});
    st.push_back({"odd target reads", v});
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  const std::vector<std::pair<const char*, uint32_t>> want_raw = {
      {"state on", 0x3FF},
      {"target on", 0xF03FF},
      {"bits 13 and 28", 0x100F23FF},
      {"bit 28 off", 0xF23FF},
      {"bit 8 tested", 0xF23FF},
      {"bit 8 cleared", 0xF22FF},
      {"bit 9 cleared", 0xF20FF},
      {"override on", 0x80000300},
      {"override off", 0},
  };
  const std::vector<std::pair<const char*, uint32_t>> want_st = {
      {"state on", 0}, {"target on", 0}, {"bit 13", 0}, {"bit 28", 0}, {"bit 28 off", 0},
      {"bit 8 tested", 0}, {"bit 8 was", 1}, {"bit 8 cleared", 0}, {"bit 8 now", 0},
      {"bit 9 cleared", 0}, {"bit 9 was", 1}, {"override on", 0}, {"override off", 0},
      {"odd state", 0x8000000A}, {"odd state reads", 3}, {"odd target", 0x8000000A}, {"odd target reads", 3},
  };
  ASSERT_EQ(raw.size(), want_raw.size());
  for (size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(raw[i].second, want_raw[i].second) << std::hex << raw[i].first;
  ASSERT_EQ(st.size(), want_st.size());
  for (size_t i = 0; i < st.size(); ++i) EXPECT_EQ(st[i].second, want_st[i].second) << st[i].first;
}

TEST_F(PlatformDevices, ADomainThatNeverGetsThereTimesOut) {
  pmgr_.Hold(0x14, true);
  uint32_t st = 0;
  Boot([&] {
    BecomeMainThread(15);
    st = Up()->setState(1, 2);
  });
  Run();
  EXPECT_EQ(st, 0x8000000Fu);
}

std::string SectionText(const std::vector<uint8_t>& b, uint64_t size) {
  if (size < 5) return "";
  uint32_t one;
  std::memcpy(&one, b.data(), 4);
  EXPECT_EQ(one, 1u);
  EXPECT_EQ(b[size - 1], 0);  // the text's end inside the size
  return std::string(reinterpret_cast<const char*>(b.data() + 4));
}

TEST_F(PlatformDevices, TheCrashSectionsDescribeThePinAndTheDomains) {
  std::string gpio_text, power_text, cut_text;
  std::vector<uint64_t> sizes;
  Boot([&] {
    BecomeMainThread(15);
    static HubGpioController gpio;
    BringUpController(&gpio, 0);
    gpio.configure(8, 0x805, nullptr);  // an output pin: no interrupt group
    KavrenPowerManager* m = Up();
    m->setState(1, 2);
    static const uint32_t kList[] = {1, 77, 3, 0};
    std::vector<uint8_t> b(256, 0xAA);
    sizes.push_back(KAVREN_crash_gpio_section(&gpio, 8, b.data(), b.size()));
    gpio_text = SectionText(b, sizes.back());
    b.assign(256, 0xAA);
    sizes.push_back(KAVREN_crash_power_section(m, kList, b.data(), b.size()));
    power_text = SectionText(b, sizes.back());
    b.assign(16, 0xAA);
    sizes.push_back(KAVREN_crash_power_section(m, kList, b.data(), b.size()));
    cut_text = SectionText(b, sizes.back());
    uint8_t four[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    sizes.push_back(KAVREN_crash_gpio_section(&gpio, 8, four, sizeof four));
    EXPECT_EQ(four[0], 0xAA);  // nothing written
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(gpio_text.rfind("GPIO8 [CONFIG:", 0), 0u) << gpio_text;
  EXPECT_NE(gpio_text.find(" GRP:"), std::string::npos);
  EXPECT_EQ(gpio_text.substr(gpio_text.size() - 2), "]\n");
  EXPECT_EQ(sizes[0], gpio_text.size() + 5);
  EXPECT_EQ(power_text, "PMGR dev1 PS:ff dev77 PS:0 dev3 PS:ffffffff \n");
  EXPECT_EQ(sizes[1], power_text.size() + 5);
  EXPECT_EQ(cut_text, "PMGR dev1 P");  // cut to the 12 bytes after the word, terminated
  EXPECT_EQ(sizes[2], 16u);
  EXPECT_EQ(sizes[3], 0u);
}

// A pin with an interrupt names its group and the status word of that
// group for the pin's 32-pin bank, with the pending edge in it; a pin in
// group 7 names no status word.
TEST_F(PlatformDevices, TheCrashSectionOfAnInterruptPinNamesItsGroupsStatusWord) {
  std::string text, plain;
  Boot([&] {
    BecomeMainThread(15);
    static HubGpioController gpio;
    BringUpController(&gpio, 1);  // group 0 kept from the hub: the pin takes group 1
    const kavren_gpio_registration_request r{0, nullptr, [](void*) {}, nullptr, 0};
    gpio.configure(40, 0x004, &r);
    // Pin 9 left in group 7, which has no status word.
    uint64_t base = 0;
    NBRK_vm_map_device(kavren_test::kGpioBase, sensorhub::GpioController::kSize, &base);
    soc::Write32(base + 9 * 4, 0x70000);
    std::vector<uint8_t> b(256, 0xAA);
    const bool were = _nbrk_arch_interrupts_save();  // the edge stays pending
    gpio_.SetInput(40, true);
    text = SectionText(b, KAVREN_crash_gpio_section(&gpio, 40, b.data(), b.size()));
    _nbrk_arch_interrupts_restore(were);
    b.assign(256, 0xAA);
    plain = SectionText(b, KAVREN_crash_gpio_section(&gpio, 9, b.data(), b.size()));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  // Enabled, rising edge, group 1, the pin high; bank 1's status holds pin 40.
  EXPECT_EQ(text, "GPIO40 [CONFIG:10209 GRP:10000 GPIO_INT_GRP_REG:100]\n");
  EXPECT_EQ(plain, "GPIO9 [CONFIG:70000 GRP:70000]\n");
}


// The application's GPIO commands on the first controller: command 35
// makes the pin an output, drives it from byte 1 and answers the times
// before and after (16 bytes); command 36 answers the pin's input level
// (1 byte).
TEST_F(PlatformDevices, TheApplicationsGpioCommandsDriveAndReadThePin) {
  struct Case {
    uint8_t level;
    bool driven;
  };
  const Case cases[] = {{1, true}, {0, false}, {2, true}};
  std::vector<bool> driven;
  std::vector<uint32_t> status, config;
  std::vector<uint64_t> lengths;
  std::vector<uint8_t> read;
  bool ordered = true;
  Boot([&] {
    BecomeMainThread(15);
    static HubGpioController gpio;
    BringUpController(&gpio, 0);
    static MovraApp app{nullptr};
    for (const Case& c : cases) {
      const uint8_t in[2] = {8, c.level};
      uint8_t out[16] = {};
      uint64_t n = sizeof out;
      status.push_back(app.handleCommand(35, in, sizeof in, out, &n));
      lengths.push_back(n);
      uint64_t before = 0, after = 0;
      std::memcpy(&before, out, 8);
      std::memcpy(&after, out + 8, 8);
      ordered = ordered && before <= after;
      driven.push_back(gpio_.Output(8));
      config.push_back(gpio_.Config(8) & ~1u);
    }
    for (bool level : {true, false}) {
      gpio_.SetInput(12, level);
      const uint8_t pin = 12;
      uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
      uint64_t n = sizeof out;
      status.push_back(app.handleCommand(36, &pin, 1, out, &n));
      lengths.push_back(n);
      read.push_back(out[0]);
    }
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(status, std::vector<uint32_t>(5, KAVREN_OK));
  EXPECT_EQ(lengths, (std::vector<uint64_t>{16, 16, 16, 1, 1}));
  EXPECT_TRUE(ordered);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(driven[i], cases[i].driven) << i;
  EXPECT_EQ(config, std::vector<uint32_t>(3, 0x202u));  // configuration 0x80B: enabled, driven
  EXPECT_EQ(read, (std::vector<uint8_t>{1, 0}));
}

// The serial links' board lines: each mode's and pull's configuration,
// line 0's interrupt calling channel 4 (and masked again at once),
// reconfiguration masking first, and the power domain with the port's
// interrupt line.
TEST_F(PlatformDevices, TheLinesOfASerialLinkTakeTheirModesAndInterrupts) {
  struct Case {
    uint32_t mode, pull;
    uint32_t pull_bits;  // register bits 7-8 afterwards
  };
  // Pull 3 (0x800) keeps the pull the pin has.
  const Case cases[] = {{0, 0, 0}, {4, 1, 0x180}, {5, 2, 0x80}, {0, 3, 0x80}};
  std::vector<uint32_t> pulls, st;
  uint32_t registrations_after_irq = 0, registrations_after_reconfig = 9, edges = 0, calls = 0, bad = 0;
  std::string domain_on, domain_off;
  static uint32_t s_calls;
  s_calls = 0;
  Boot([&] {
    BecomeMainThread(15);
    static HubGpioController gpio;
    BringUpController(&gpio, 0);
    KavrenPowerManager* m = Up();
    static GpioDevice* device;
    device = new (NBRK_malloc(sizeof(GpioDevice))) GpioDevice(&gpio, m, 12, 13, 77, NBRK_INTERRUPT(1, 90));
    for (const Case& c : cases) {
      st.push_back(device->configureLine(1, c.mode, c.pull));
      pulls.push_back(gpio.rawRegister(13 * 4) & 0x180);
    }
    bad = device->configureLine(2, 0, 0) | device->configureLine(0, 6, 0) | device->configureLine(0, 0, 4);
    device->registerCallback(4, [](void*) { ++s_calls; }, nullptr);
    st.push_back(device->configureLine(0, 3, 0));
    for (int i = 0; i < 4; ++i) {
      gpio_.SetInput(12, (i & 1) == 0);
      kavren_test::PassUs(1000);
    }
    registrations_after_irq = gpio.registrationsUsed();
    edges = device->edges();
    calls = s_calls;
    st.push_back(device->configureLine(0, 0, 0));
    registrations_after_reconfig = gpio.registrationsUsed();
    st.push_back(device->power(true));
    domain_on = std::to_string(m->stateRegister(77));
    st.push_back(device->power(false));
    domain_off = std::to_string(m->stateRegister(77));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, std::vector<uint32_t>(8, 0));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(pulls[i], cases[i].pull_bits) << i;
  EXPECT_EQ(bad, 0x80000001u);
  EXPECT_EQ(registrations_after_irq, 1u);
  EXPECT_EQ(edges, 1u);  // masked again after the first
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(registrations_after_reconfig, 0u);
  EXPECT_EQ(domain_on, std::to_string(0xFF));
  EXPECT_EQ(domain_off, "0");
}

TEST_F(PlatformDevices, AnInterruptOnTheSecondLineStopsTheImage) {
  Boot([&] {
    BecomeMainThread(15);
    static HubGpioController gpio;
    BringUpController(&gpio, 0);
    static GpioDevice* device;
    device = new (NBRK_malloc(sizeof(GpioDevice))) GpioDevice(&gpio, nullptr, 12, 13, 0, 0);
    device->configureLine(1, 2, 0);
  });
  Run();
  EXPECT_EQ(StopText(), "unsupported");
}


// The DMA shim's channels against its model.
constexpr uint64_t kShimBase = 0x2'4A9E'0000;
constexpr unsigned kShimErrorLine = 91, kShimTxLine = 92, kShimRxLine = 93;

class DmaShim : public nimbra::testing::KernelTest, public soc::InterruptSink {
 public:
  DmaShim() {
    soc::Bus::Current()->Attach(kShimBase, shim_);
    shim_.error_irq().Connect(this, kShimErrorLine);
    shim_.tx_irq().Connect(this, kShimTxLine);
    shim_.rx_irq().Connect(this, kShimRxLine);
  }
  ~DmaShim() override { soc::Bus::Current()->Detach(shim_); }
  void SetInterruptLevel(unsigned line, bool asserted) override { core().SetLineLevel(line, asserted); }
  static DmaShimController* Up() {
    static DmaShimController c;
    uint64_t base = 0;
    NBRK_vm_map_device(kShimBase, sensorhub::DmaShimBlock::kSize, &base);
    c.init(base, 3, NBRK_INTERRUPT(1, kShimErrorLine), 64, NBRK_INTERRUPT(1, kShimTxLine),
           NBRK_INTERRUPT(1, kShimRxLine));
    return &c;
  }
  sensorhub::DmaShimBlock shim_;
};

TEST_F(DmaShim, ChannelsMoveBytesByProgrammedIoAndRefuseTheWrongDirection) {
  shim_.Receive(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  std::vector<uint8_t> got;
  uint64_t read = 0, written = 0, repeated = 0;
  std::vector<uint32_t> st;
  std::vector<unsigned> rx_sizes;
  Boot([&] {
    BecomeMainThread(15);
    DmaShimController* c = Up();
    static DmaShimChannel rx, tx;
    st.push_back(rx.init(c, false, 1, 32, 8));
    st.push_back(tx.init(c, true, 2, 32, 8));
    alignas(8) uint8_t buffer[24] = {};
    read = 16;
    st.push_back(rx.transfer(1, buffer + 1, &read));  // 11 waiting: a byte, a halfword, two words
    got.assign(buffer + 1, buffer + 1 + read);
    rx_sizes = shim_.AccessSizes();
    alignas(8) const uint8_t out[5] = {0xA, 0xB, 0xC, 0xD, 0xE};
    written = sizeof out;
    st.push_back(tx.transfer(2, const_cast<uint8_t*>(out), &written));
    const uint8_t x = 'x';
    repeated = 3;
    st.push_back(tx.transfer(4, const_cast<uint8_t*>(&x), &repeated));
    uint64_t n = 4;
    st.push_back(rx.transfer(2, buffer, &n));
    st.push_back(tx.transfer(1, buffer, &n));
    st.push_back(tx.transfer(3, buffer, &n));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0x80000001, 0x80000001, 0x80000001}));
  EXPECT_EQ(read, 11u);
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(rx_sizes, (std::vector<unsigned>{1, 2, 4, 4}));
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(repeated, 3u);
  EXPECT_EQ(shim_.Sent(2), (std::vector<uint8_t>{0xA, 0xB, 0xC, 0xD, 0xE, 'x', 'x', 'x'}));
}

// The level interrupts reach the client once its watermark is reached,
// masked until it transfers; asleep, the controller holds them off; a
// shut-down channel calls its client's hook and takes no callbacks.
TEST_F(DmaShim, LevelInterruptsCallTheClientUntilSleepOrShutdown) {
  static int rx_calls, tx_calls, hooks;
  rx_calls = tx_calls = hooks = 0;
  std::vector<int> seen;  // rx calls after each step; tx calls at the end
  std::vector<uint32_t> st;
  Boot([&] {
    BecomeMainThread(15);
    DmaShimController* c = Up();
    static DmaShimChannel rx, tx;
    st.push_back(rx.init(c, false, 1, 32, 4));
    st.push_back(tx.init(c, true, 2, 32, 16));
    st.push_back(rx.setDataCallback([](void*) { ++rx_calls; }, nullptr));
    auto step = [&](const std::vector<uint8_t>& bytes) {
      if (!bytes.empty()) shim_.Receive(1, bytes);
      kavren_test::PassUs(100);
      seen.push_back(rx_calls);
    };
    step({1, 2, 3});  // below the watermark
    step({4, 5});     // at it: one call, then masked
    step({6});        // still masked
    alignas(4) uint8_t buffer[16];
    uint64_t n = sizeof buffer;
    st.push_back(rx.transfer(1, buffer, &n));  // six read: enabled again, nothing waiting
    step({});
    st.push_back(tx.setDataCallback([](void*) { ++tx_calls; }, nullptr));  // 32 bytes of room
    kavren_test::PassUs(100);
    c->sleep();
    step({1, 2, 3, 4, 5, 6, 7, 8});  // asleep: held off
    c->wake();
    step({});                        // awake: the waiting bytes call
    rx.setShutdownHook([](void*) { ++hooks; }, nullptr);
    st.push_back(rx.shutdown());
    step({9, 9, 9, 9});
    st.push_back(rx.setDataCallback([](void*) { ++rx_calls; }, nullptr));  // shut down: refused
    st.push_back(tx.setDataCallback(nullptr, nullptr));
    seen.push_back(tx_calls);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0x80000001, 0}));
  // The transmit client hears of its room when it registers and again at
  // the wake, which programs its channel afresh.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(hooks, 1);
}

// The baseband transport's device: its data path on the two DMA-shim
// channels, the serial port (a stand-in recording its operations) switched
// around them, the receive falling back to the port when the channel has
// nothing.
struct RecordingPort : KavrenSerialPort {
  std::vector<std::vector<uint64_t>> ops;
  std::vector<uint8_t> bytes;  // what a read of the port gives
  uint32_t control(uint32_t operation, uint64_t a, uint64_t b) override {
    ops.push_back({operation, operation == 36 ? *reinterpret_cast<const uint32_t*>(uintptr_t(a)) : a, b});
    return 0;
  }
  uint32_t transfer(uint32_t mode, void* buffer, uint64_t* count) override {
    ops.push_back({100 + mode, *count, 0});
    const uint64_t n = bytes.size() < *count ? bytes.size() : *count;
    if (n != 0) std::memcpy(buffer, bytes.data(), n);
    *count = n;
    return 0;
  }
};

TEST_F(DmaShim, TheBasebandDeviceMovesItsDataThroughTheShim) {
  static int tx_calls, rx_calls;
  tx_calls = rx_calls = 0;
  static RecordingPort port;
  port = RecordingPort{};
  port.bytes = {0x99};
  std::vector<uint32_t> st;
  std::vector<uint8_t> received, from_port;
  std::vector<std::vector<uint64_t>> ops_configure, ops_tx_on, ops_tx_off, ops_rx_on, ops_rx_off;
  int tx_after_enable = 0, rx_after_bytes = 0;
  Boot([&] {
    BecomeMainThread(15);
    DmaShimController* c = Up();
    static DmaShimChannel tx, rx;
    tx = DmaShimChannel{};
    rx = DmaShimChannel{};
    static BasebandGpioDevice* dev;
    dev = new (NBRK_malloc(sizeof(BasebandGpioDevice)))
        BasebandGpioDevice(nullptr, nullptr, 0, 0, 0, 0, &tx, &rx, kavren_gpio_shim_config{c, 2, 1, 32, 8, 4});
    dev->setSerialPort(&port);
    st.push_back(dev->initialise());
    st.push_back(dev->configure(1500000, 3));
    ops_configure = port.ops;
    port.ops.clear();
    dev->registerCallback(3, [](void*) { ++tx_calls; }, nullptr);
    dev->registerCallback(2, [](void*) { ++rx_calls; }, nullptr);
    dev->registerCallback(1, [](void*) {}, nullptr);
    st.push_back(dev->transmitEnable());
    kavren_test::PassUs(100);
    tx_after_enable = tx_calls;  // room for the watermark at once
    ops_tx_on = port.ops;
    port.ops.clear();
    alignas(4) const uint8_t out[4] = {'a', 'b', 'c', 'd'};
    uint64_t n = 4;
    st.push_back(dev->transmit(out, &n, false));
    const uint8_t x = 'x';
    n = 3;
    st.push_back(dev->transmit(&x, &n, true));
    st.push_back(dev->transmitDisable());
    ops_tx_off = port.ops;
    port.ops.clear();
    st.push_back(dev->receiveEnable());
    ops_rx_on = port.ops;
    port.ops.clear();
    shim_.Receive(1, {1, 2, 3, 4, 5});
    kavren_test::PassUs(100);
    rx_after_bytes = rx_calls;
    alignas(4) uint8_t in[16] = {};
    n = sizeof in;
    st.push_back(dev->receive(in, &n));
    received.assign(in, in + n);
    n = sizeof in;
    st.push_back(dev->receive(in, &n));  // the channel is empty: the port's byte
    from_port.assign(in, in + n);
    port.ops.clear();
    st.push_back(dev->receiveDisable());
    ops_rx_off = port.ops;
    // Malformed and missing.
    st.push_back(dev->transmit(nullptr, &n, false));
    st.push_back(dev->receive(in, nullptr));
    static GpioDevice plain(nullptr, nullptr, 0, 0, 0, 0);
    st.push_back(plain.configure(1, 2));  // no serial port
    st.push_back(plain.transmitEnable());  // no data path in the base
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT,
                                       KAVREN_NO_DEVICE, KAVREN_UNSUPPORTED}));
  using Ops = std::vector<std::vector<uint64_t>>;
  EXPECT_EQ(ops_configure, (Ops{{20, 1500000, 0}, {25, 3, 0}}));
  EXPECT_EQ(ops_tx_on, (Ops{{24, 1, 0}, {28, 1, 0}}));
  EXPECT_GE(tx_after_enable, 1);
  EXPECT_EQ(shim_.Sent(2), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'x', 'x', 'x'}));
  EXPECT_EQ(ops_tx_off, (Ops{{36, 100, 0}, {28, 0, 0}, {24, 0, 0}}));
  ASSERT_EQ(ops_rx_on.size(), 3u);
  EXPECT_EQ(ops_rx_on[0][0], 31u);  // channel 1's callback on the port
  EXPECT_EQ(ops_rx_on[1], (std::vector<uint64_t>{23, 1, 0}));
  EXPECT_EQ(ops_rx_on[2], (std::vector<uint64_t>{27, 1, 0}));
  EXPECT_EQ(rx_after_bytes, 1);
  EXPECT_EQ(received, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(from_port, std::vector<uint8_t>{0x99});
  EXPECT_EQ(ops_rx_off, (Ops{{31, 0, 0}, {21, 0, 0}, {34, 0, 0}, {27, 0, 0}, {23, 0, 0}}));
}

TEST_F(DmaShim, WatermarksAndFifoBudgets) {
  for (const auto& [w, code] : std::vector<std::pair<uint32_t, uint32_t>>{
           {0, 0}, {15, 15}, {16, 0x104}, {100, 0x206}, {1000, 0x30F}, {5000, 0x34E}})
    EXPECT_EQ(DmaShimChannel::encodeWatermark(w), code) << w;
  std::vector<uint32_t> st;
  uint32_t watermark_reg = 0;
  Boot([&] {
    BecomeMainThread(15);
    DmaShimController* c = Up();
    static DmaShimChannel a, b;
    st.push_back(a.init(c, false, 0, 48, 16));
    watermark_reg = shim_.Peek<uint32_t>(2060);
    st.push_back(a.setWatermark(49));  // above the FIFO
    st.push_back(b.init(c, false, 0, 32, 8));  // 16 bytes left in the bank
    st.push_back(b.init(c, true, 0, 32, 8));   // the other direction has its own
    a.shutdown();
    static DmaShimChannel d;
    st.push_back(d.init(c, false, 0, 32, 40));  // a watermark above its FIFO
    st.push_back(d.init(c, false, 0, 32, 8));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0x80000001, 0x80000005, 0, 0x80000001, 0}));
  EXPECT_EQ(watermark_reg, 0x104u);
}

// An error stops the image naming the direction with an error pending
// (transmit before receive) and its highest bank; a line with no status
// bit names neither.
struct ShimErrorCase {
  std::vector<std::pair<uint32_t, bool>> errors;  // bank, transmit
  const char* text;
};

void PrintTo(const ShimErrorCase& c, std::ostream* os) { *os << c.text; }

class DmaShimError : public DmaShim, public testing::WithParamInterface<ShimErrorCase> {};

TEST_P(DmaShimError, StopsTheImageNamingTheHighestPendingChannel) {
  Boot([&] {
    BecomeMainThread(15);
    Up();
    for (const auto& [bank, transmit] : GetParam().errors) shim_.RaiseError(bank, transmit);
    if (GetParam().errors.empty()) shim_.error_irq().Set(true);
    kavren_test::PassUs(1000);
  });
  Run();
  EXPECT_EQ(StopText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DmaShimError,
    testing::Values(ShimErrorCase{{{2, false}}, "ShimUnavl:3,rx,2"},
                    ShimErrorCase{{{0, false}, {3, false}, {1, false}}, "ShimUnavl:3,rx,3"},
                    ShimErrorCase{{{3, false}, {1, true}}, "ShimUnavl:3,tx,1"},
                    ShimErrorCase{{{0, true}, {2, true}}, "ShimUnavl:3,tx,2"},
                    ShimErrorCase{{{0, true}}, "ShimUnavl:3,tx,0"}, ShimErrorCase{{}, "ShimUnavl:3,unknown,-1"}),
    [](const testing::TestParamInfo<ShimErrorCase>& info) { return std::to_string(info.index); });

// Programming a channel writes its group's registers: the FIFO's place in
// the bank's space (the lowest run free of the other channels' FIFOs), its
// size, which the FIFO then holds, the bank and direction, the initial
// level (all room for transmit, nothing for receive), the watermark and
// the enable; a wake writes them again.
TEST_F(DmaShim, ProgrammingWritesTheChannelsFifoBankDirectionAndLevel) {
  struct Group {
    uint32_t base, size, bank_direction, watermark, enable, initial;
    bool operator==(const Group&) const = default;
  };
  auto group = [this](uint64_t at) {
    return Group{shim_.Peek<uint32_t>(at), shim_.Peek<uint32_t>(at + 4), shim_.Peek<uint32_t>(at + 8),
                 shim_.Peek<uint32_t>(at + 12), shim_.Peek<uint32_t>(at + 16), shim_.Peek<uint32_t>(at + 24)};
  };
  std::vector<uint32_t> st;
  std::vector<Group> groups;
  uint32_t room = 0;
  uint64_t written = 0;
  Boot([&] {
    BecomeMainThread(15);
    DmaShimController* c = Up();
    static DmaShimChannel tx, rx, a, b, d;
    tx = rx = a = b = d = DmaShimChannel{};
    st.push_back(tx.init(c, true, 3, 24, 20));
    groups.push_back(group(3 * 256));
    room = tx.level();
    alignas(4) uint8_t out[32] = {};
    written = sizeof out;
    st.push_back(tx.transfer(2, out, &written));  // the FIFO holds its 24 bytes
    st.push_back(rx.init(c, false, 2, 16, 4));
    groups.push_back(group(2048 + 2 * 256));
    st.push_back(a.init(c, false, 0, 16, 0));
    st.push_back(b.init(c, false, 0, 32, 0));  // after a's FIFO
    groups.push_back(group(2048));
    a.shutdown();
    st.push_back(d.init(c, false, 0, 24, 0));  // 16 free before b, 16 after: none fits
    st.push_back(d.init(c, false, 0, 16, 0));  // a's place
    groups.push_back(group(2048));
    for (uint64_t at : {uint64_t(3 * 256), uint64_t(2048 + 2 * 256)}) {
      soc::Write32(c->base() + at, 0x55);
      soc::Write32(c->base() + at + 24, 0x55);
    }
    c->sleep();
    c->wake();
    groups.push_back(group(3 * 256));
    groups.push_back(group(2048 + 2 * 256));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0x80000005, 0}));
  EXPECT_EQ(room, 24u);
  EXPECT_EQ(written, 24u);
  ASSERT_EQ(groups.size(), 6u);
  EXPECT_EQ(groups[0], (Group{0, 24, 0x103, 0x105, 1, 24}));
  EXPECT_EQ(groups[1], (Group{0, 16, 2, 4, 1, 0}));
  EXPECT_EQ(groups[2], (Group{16, 32, 0, 0, 1, 0}));
  EXPECT_EQ(groups[3], (Group{0, 16, 0, 0, 1, 0}));
  EXPECT_EQ(groups[4], groups[0]);
  EXPECT_EQ(groups[5], groups[1]);
}


// The OS's serial port device on the baseband's port model (the modem at
// its far end), its DMA route through shim bank 1.
constexpr uint64_t kUartBase = 0x2'4A9F'0000;
constexpr unsigned kUartLine = 94;

class SerialPort : public DmaShim {
 public:
  SerialPort() {
    soc::Bus::Current()->Attach(kUartBase, modem_);
    modem_.irq().Connect(this, kUartLine);
    modem_.ConnectShim(&shim_, 1);
  }
  ~SerialPort() override { soc::Bus::Current()->Detach(modem_); }
  static nbrk_uart_device* Port() {
    static nbrk_uart_device port;
    NBRK_uart_setup(&port, kUartBase, sensorhub::BasebandUart::kSize, NBRK_INTERRUPT(1, kUartLine));
    return &port;
  }
  static std::vector<uint8_t> Ping(std::vector<uint8_t> payload) {
    return sensorhub::BasebandUart::Frame(0, 1, payload);
  }
  sensorhub::BasebandUart modem_;
};

// Received bytes call the receive callbacks (byte handler, start, data,
// idle) once until a read: again at once when bytes are left, else at the
// next arrival;
// the transmit-ready callback once after it is set and after each write.
TEST_F(SerialPort, CallbacksComeOncePerArrivalAndReadsAndWritesMoveTheBytes) {
  static std::vector<std::string> calls;
  calls.clear();
  std::vector<uint32_t> st;
  std::vector<uint8_t> reply;
  uint32_t rate = 0, flags = 0;
  size_t after_arrival = 0, after_second = 0, after_read = 0, after_tx = 0;
  Boot([&] {
    BecomeMainThread(15);
    nbrk_uart_device* port = Port();
    st.push_back(NBRK_uart_control(port, NBRK_DEV_CTRL_INIT, 0, 0));
    NBRK_interrupt_enable(port->interrupt);
    st.push_back(NBRK_uart_control(port, NBRK_UART_RATE, 1500000, 0));
    st.push_back(NBRK_uart_control(port, NBRK_UART_FLAGS, 3, 0));
    rate = modem_.Peek<uint32_t>(sensorhub::BasebandUart::kRate);
    flags = modem_.Peek<uint32_t>(sensorhub::BasebandUart::kFlags);
    auto record = [](const char* what) { return reinterpret_cast<void*>(const_cast<char*>(what)); };
    nbrk_uart_callback note = [](void* what) { calls.push_back(static_cast<const char*>(what)); };
    nbrk_uart_byte_handler byte = [](uint32_t event, void*) { calls.push_back("byte " + std::to_string(event)); };
    st.push_back(NBRK_uart_control(port, NBRK_UART_RECEIVE_CALLBACK, uintptr_t(note), uintptr_t(record("data"))));
    st.push_back(
        NBRK_uart_control(port, NBRK_UART_RECEIVE_START_CALLBACK, uintptr_t(note), uintptr_t(record("start"))));
    st.push_back(
        NBRK_uart_control(port, NBRK_UART_RECEIVE_IDLE_CALLBACK, uintptr_t(note), uintptr_t(record("idle"))));
    st.push_back(NBRK_uart_control(port, NBRK_UART_BYTE_HANDLER, uintptr_t(byte), 0));
    st.push_back(NBRK_uart_control(port, NBRK_UART_RECEIVER, 1, 0));
    // The transmitter off: a write moves nothing.
    std::vector<uint8_t> ping = Ping({1, 2});
    uint64_t n = ping.size();
    st.push_back(NBRK_uart_transfer(port, NBRK_UART_WRITE, ping.data(), &n));
    st.push_back(uint32_t(n));
    st.push_back(NBRK_uart_control(port, NBRK_UART_TRANSMITTER, 1, 0));
    n = ping.size();
    st.push_back(NBRK_uart_transfer(port, NBRK_UART_WRITE, ping.data(), &n));  // the modem answers
    kavren_test::PassUs(100);
    after_arrival = calls.size();
    modem_.Send(0, {7});  // more bytes before a read: no second call
    kavren_test::PassUs(100);
    after_second = calls.size();
    uint8_t in[64];
    n = 12;  // part of what waits: called again for the rest
    st.push_back(NBRK_uart_transfer(port, NBRK_UART_READ, in, &n));
    reply.assign(in, in + n);
    n = sizeof in;
    kavren_test::PassUs(100);
    st.push_back(NBRK_uart_transfer(port, NBRK_UART_READ, in, &n));  // the rest: nothing waits
    reply.insert(reply.end(), in, in + n);
    modem_.Send(0, {8});
    kavren_test::PassUs(100);
    after_read = calls.size();
    n = sizeof in;
    NBRK_uart_transfer(port, NBRK_UART_READ, in, &n);
    // The transmit-ready callback: at once, then after each write.
    st.push_back(NBRK_uart_control(port, NBRK_UART_TRANSMIT_CALLBACK, uintptr_t(note), uintptr_t(record("tx"))));
    kavren_test::PassUs(100);
    const uint8_t one = 0x55;
    n = 1;
    NBRK_uart_transfer(port, NBRK_UART_WRITE, const_cast<uint8_t*>(&one), &n);
    kavren_test::PassUs(100);
    kavren_test::PassUs(100);
    after_tx = calls.size();
    uint32_t wait = 1000;
    st.push_back(NBRK_uart_control(port, NBRK_UART_DRAIN, uintptr_t(&wait), 0));  // empty at once
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, NBRK_ST_NOT_READY, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rate, 1500000u);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(modem_.pings(), 1u);
  const std::vector<std::string> arrival = {"byte 1", "start", "data", "idle"};
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + long(after_arrival)), arrival);
  EXPECT_EQ(after_second, 4u);
  EXPECT_EQ(after_read, 12u);
  EXPECT_EQ(after_tx, 14u);
  EXPECT_EQ(calls.back(), "tx");
  // The modem's answer to the ping (a zero word and the inverted bytes),
  // then its own ping.
  const std::vector<uint8_t> answer = sensorhub::BasebandUart::Frame(128, 1, {0, 0, 0, 0, 0xFE, 0xFD});
  ASSERT_GE(reply.size(), answer.size());
  EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + long(answer.size())), answer);
  EXPECT_EQ(reply.size(), answer.size() + Ping({7}).size());
}

// Malformed requests: a clear status, and nothing reaches the line.
TEST_F(SerialPort, MalformedRequestsAreRefused) {
  struct Case {
    const char* what;
    std::function<uint32_t(nbrk_uart_device*)> call;
    uint32_t status;
  };
  static uint8_t buffer[8];
  static uint64_t count;
  static uint32_t* no_wait = nullptr;
  const std::vector<Case> cases = {
      {"unknown operation 26", [](nbrk_uart_device* p) { return NBRK_uart_control(p, 26, 1, 0); },
       NBRK_ST_UNKNOWN_OPERATION},
      {"unknown operation 99", [](nbrk_uart_device* p) { return NBRK_uart_control(p, 99, 0, 0); },
       NBRK_ST_UNKNOWN_OPERATION},
      {"operation ~0", [](nbrk_uart_device* p) { return NBRK_uart_control(p, 0xFFFFFFFF, 0, 0); },
       NBRK_ST_UNKNOWN_OPERATION},
      {"drain without its time",
       [](nbrk_uart_device* p) { return NBRK_uart_control(p, NBRK_UART_DRAIN, uintptr_t(no_wait), 0); },
       NBRK_ST_BAD_ARGUMENT},
      {"mode 0", [](nbrk_uart_device* p) { return NBRK_uart_transfer(p, 0, buffer, &(count = 4)); },
       NBRK_ST_BAD_ARGUMENT},
      {"mode 3", [](nbrk_uart_device* p) { return NBRK_uart_transfer(p, 3, buffer, &(count = 4)); },
       NBRK_ST_BAD_ARGUMENT},
      {"no buffer", [](nbrk_uart_device* p) { return NBRK_uart_transfer(p, 2, nullptr, &(count = 4)); },
       NBRK_ST_BAD_ARGUMENT},
      {"no count", [](nbrk_uart_device* p) { return NBRK_uart_transfer(p, 1, buffer, nullptr); },
       NBRK_ST_BAD_ARGUMENT},
      {"write with the transmitter off", [](nbrk_uart_device* p) {
         return NBRK_uart_transfer(p, NBRK_UART_WRITE, buffer, &(count = 8));
       },
       NBRK_ST_NOT_READY},
  };
  std::vector<uint32_t> got, before_init;
  Boot([&] {
    BecomeMainThread(15);
    nbrk_uart_device* port = Port();
    before_init.push_back(NBRK_uart_control(port, NBRK_UART_RECEIVER, 1, 0));
    before_init.push_back(NBRK_uart_transfer(port, NBRK_UART_READ, buffer, &(count = 8)));
    NBRK_uart_control(port, NBRK_DEV_CTRL_INIT, 0, 0);
    for (const Case& c : cases) got.push_back(c.call(port));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(before_init, (std::vector<uint32_t>{NBRK_ST_NOT_READY, NBRK_ST_NOT_READY}));
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
  EXPECT_TRUE(modem_.frames().empty());
  EXPECT_EQ(modem_.Peek<uint32_t>(sensorhub::BasebandUart::kControl), 0u);
}

// Routed through the DMA shim: the transmit channel's bytes reach the
// modem, its answer fills the receive channel's FIFO (the port's own
// receive path stays empty) and the channel's client hears of it.
TEST_F(SerialPort, TheDmaRouteCarriesBothDirectionsThroughTheShim) {
  static int rx_calls;
  rx_calls = 0;
  std::vector<uint32_t> st;
  std::vector<uint8_t> reply;
  uint64_t from_port = 99;
  Boot([&] {
    BecomeMainThread(15);
    DmaShimController* c = Up();
    static DmaShimChannel tx, rx;
    tx = DmaShimChannel{};
    rx = DmaShimChannel{};
    st.push_back(tx.init(c, true, 1, 64, 8));
    st.push_back(rx.init(c, false, 1, 64, 1));
    st.push_back(rx.setDataCallback([](void*) { ++rx_calls; }, nullptr));
    nbrk_uart_device* port = Port();
    st.push_back(NBRK_uart_control(port, NBRK_DEV_CTRL_INIT, 0, 0));
    NBRK_interrupt_enable(port->interrupt);
    for (uint32_t op : {NBRK_UART_RECEIVER, NBRK_UART_TRANSMITTER, NBRK_UART_RECEIVE_DMA, NBRK_UART_TRANSMIT_DMA})
      st.push_back(NBRK_uart_control(port, op, 1, 0));
    std::vector<uint8_t> ping = Ping({1, 2});
    alignas(4) uint8_t out[64];
    std::memcpy(out, ping.data(), ping.size());
    uint64_t n = ping.size();
    st.push_back(tx.transfer(2, out, &n));
    kavren_test::PassUs(100);
    alignas(4) uint8_t in[64];
    n = sizeof in;
    NBRK_uart_transfer(port, NBRK_UART_READ, in, &n);
    from_port = n;
    n = sizeof in;
    st.push_back(rx.transfer(1, in, &n));
    reply.assign(in, in + n);
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(modem_.pings(), 1u);
  EXPECT_TRUE(shim_.Sent(1).empty());  // taken by the port as it came
  EXPECT_EQ(from_port, 0u);
  EXPECT_EQ(rx_calls, 1);
  EXPECT_EQ(reply, sensorhub::BasebandUart::Frame(128, 1, {0, 0, 0, 0, 0xFE, 0xFD}));
}


// The touch-wake device on the OS's serial port: received bytes drained
// into its ring (a full ring's bytes dropped by overflow reads, counted),
// copied out in runs up to the ring's end; written bytes straight to the
// port, a repeated byte once a call (ending when the port takes nothing);
// the byte handler; the statistics record; malformed requests.
TEST_F(SerialPort, TheTouchWakeDeviceDrainsIntoItsRingAndWritesToThePort) {
  static int ready_calls, data_calls, start_calls, byte_calls;
  ready_calls = data_calls = start_calls = byte_calls = 0;
  std::vector<uint32_t> st;
  std::vector<std::vector<uint32_t>> rings;  // {read, write, overflow reads, bytes dropped} after each arrival
  std::vector<uint8_t> copied, first_run;
  uint64_t repeated = 0, refused_repeat = 9;
  uint8_t state = 0;
  uint32_t record[20] = {};
  std::vector<uint8_t> frame = sensorhub::BasebandUart::Frame(0, 1, {7});  // 11 bytes
  Boot([&] {
    BecomeMainThread(15);
    nbrk_uart_device* port = Port();
    NBRK_uart_control(port, NBRK_DEV_CTRL_INIT, 0, 0);
    NBRK_interrupt_enable(port->interrupt);
    static NimbraSerialPort serial(port);
    static uint8_t ring[8];
    static TouchWakeGpioDevice* dev;
    dev = new (NBRK_malloc(sizeof(TouchWakeGpioDevice))) TouchWakeGpioDevice(nullptr, nullptr, 0, 0, 0, 0, ring, 8);
    dev->setSerialPort(&serial);
    st.push_back(dev->initialise());
    dev->registerCallback(3, [](void*) { ++ready_calls; }, nullptr);
    dev->registerCallback(2, [](void*) { ++data_calls; }, nullptr);
    dev->registerCallback(1, [](void*) { ++start_calls; }, nullptr);
    dev->registerCallback(0, [](void*) { ++byte_calls; }, nullptr);
    st.push_back(dev->receiveEnable());
    auto note = [&] {
      rings.push_back({dev->readIndex(), dev->writeIndex(), dev->counter(TouchWakeGpioDevice::kOverflowReads),
                       dev->counter(TouchWakeGpioDevice::kOverflowBytes)});
    };
    // 11 bytes into 8: the first byte is the start event's, seven fill the
    // ring (read index 0: one short of the end), three are dropped.
    modem_.Send(0, {7});
    kavren_test::PassUs(100);
    note();
    alignas(4) uint8_t out[16] = {};
    uint64_t n = 5;
    st.push_back(dev->receive(out, &n));
    first_run.assign(out, out + n);
    // Read index 5, write index 7: one byte to the end, four after the
    // wrap, then full with the read index one ahead of the write index.
    modem_.Send(0, {8});
    kavren_test::PassUs(100);
    note();
    n = sizeof out;
    st.push_back(dev->receive(out, &n));  // 5..7: up to the end
    copied.assign(out, out + n);
    n = sizeof out;
    st.push_back(dev->receive(out, &n));  // 0..4 after the wrap
    copied.insert(copied.end(), out, out + n);
    st.push_back(dev->receiveDisable());
    // Writes: the transmitter's callback now and from the port.
    st.push_back(dev->transmitEnable());
    kavren_test::PassUs(100);
    n = frame.size();
    st.push_back(dev->transmit(frame.data(), &n, false));
    const uint8_t x = 'x';
    repeated = 3;
    st.push_back(dev->transmit(&x, &repeated, true));
    st.push_back(dev->transmitDisable());
    refused_repeat = 3;
    st.push_back(dev->transmit(&x, &refused_repeat, true));  // the port takes nothing now
    // The byte handler alone: called for each byte (its read takes one).
    dev->registerCallback(1, nullptr, nullptr);
    dev->registerCallback(2, nullptr, nullptr);
    st.push_back(dev->receiveEnable());
    st.push_back(dev->byteHandler(true));
    modem_.Send(0, {9});
    kavren_test::PassUs(100);
    state = dev->state();
    st.push_back(dev->byteHandler(false));
    st.push_back(dev->readStatus(record));
    // Malformed.
    st.push_back(dev->readStatus(nullptr));
    st.push_back(dev->receive(nullptr, &n));
    st.push_back(dev->receive(out, nullptr));
    st.push_back(dev->transmit(nullptr, &n, false));
    static uint8_t tiny[1];
    static TouchWakeGpioDevice small(nullptr, nullptr, 0, 0, 0, 0, tiny, 1);
    st.push_back(small.initialise());
    st.push_back(small.receiveEnable());  // no serial port
    st.push_back(small.byteHandler(true));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, NBRK_ST_NOT_READY, 0, 0, 0, 0, 0x80000001,
                                       KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT, 0x80000001,
                                       KAVREN_NO_DEVICE, KAVREN_NO_DEVICE}));
  // Each arrival: the start event's read takes the first byte, the drain
  // (as the data and the idle callback) fills the ring's free run, a full
  // ring drops the rest; the port calls again while bytes are left.
  EXPECT_EQ(rings, (std::vector<std::vector<uint32_t>>{{0, 7, 2, 3}, {5, 4, 5, 7}}));
  EXPECT_EQ(first_run, std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 6));
  const std::vector<uint8_t> second = sensorhub::BasebandUart::Frame(0, 2, {8});
  std::vector<uint8_t> expect(frame.begin() + 6, frame.begin() + 8);
  expect.insert(expect.end(), second.begin() + 1, second.begin() + 6);
  EXPECT_EQ(copied, expect);
  EXPECT_EQ(start_calls, 3);
  EXPECT_EQ(data_calls, 3);
  // At the enable, from the port, and after each of the four writes.
  EXPECT_EQ(ready_calls, 6);
  EXPECT_EQ(repeated, 3u);
  EXPECT_EQ(refused_repeat, 0u);
  EXPECT_EQ(modem_.pings(), 1u);
  EXPECT_EQ(state, 1);
  // The modem's 15-byte answer to the ping, waiting since, and the 11 bytes.
  EXPECT_EQ(byte_calls, 26);
  EXPECT_EQ(record[2 * TouchWakeGpioDevice::kByteHandlerCalls], 26u);
  EXPECT_EQ(record[2 * TouchWakeGpioDevice::kOpens], 3u);
  EXPECT_EQ(record[2 * TouchWakeGpioDevice::kOpens + 1], 1u);  // since the last open
  EXPECT_EQ(record[2 * TouchWakeGpioDevice::kBytesWritten], 14u);
  EXPECT_EQ(record[2 * TouchWakeGpioDevice::kBytesCopied], 12u);
  EXPECT_EQ(record[2 * TouchWakeGpioDevice::kBytesRead], 12u);
  EXPECT_EQ(record[2 * TouchWakeGpioDevice::kReceiveStarts], 3u);
  EXPECT_EQ(record[2 * TouchWakeGpioDevice::kOverflowReads], 5u);
}

}  // namespace
