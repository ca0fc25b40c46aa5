/*
 * Drives the power control service against simulated registers and a PMU model that lists the
 * writes it gets. A test creates a service, usually hands it the PMU base and switches domains,
 * then judges return values, PMU writes, register contents, log text and world.stops, where failed
 * checks leave their condition. Return codes differ in sense: SetPMUBaseAddress gives 0 when it
 * takes a base, while PowerUp, PowerDown and PowerControl give 1 on success.
 */
#include "durlo/power_control.h"

#include "durlo/trace_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "durlo_testing.h"
#include "soc_neural/pmu.h"

namespace {

using soc::neural::Pmu;
using PCS = CPowerControlService;

// The destructor's body runs before the members are destroyed, so the service goes while world and
// pmu still exist. Where a test has deleted the service itself, instance is null and the delete
// does nothing.
class PowerControlTest : public ::testing::Test {
 protected:
  PowerControlTest() { world.bus.Attach(Pmu::kBase, pmu); }
  ~PowerControlTest() override { delete PCS::instance; }

  uint32_t Reg(uint64_t offset) { return world.registers.Peek<uint32_t>(offset); }

  durlo::testing::World world;
  Pmu pmu;
};

TEST_F(PowerControlTest, TheChipChoosesTheService) {
  struct Case {
    eChipId chip;
    eChipRevision rev;
    bool working;
  } const cases[] = {
      {kChipId12, kChipRev0, true}, {kChipId10, kChipRev1, true}, {kChipId10, kChipRev0, false},
      {kChipId11, kChipRev0, false}, {kChipId11, kChipRev1, false},
  };
  for (auto const& c : cases) {
    PCS* s = PCS::Create(c.chip, c.rev, nullptr);
    EXPECT_EQ(s->created(), c.working) << c.chip << "/" << c.rev;
    EXPECT_STREQ(s->name(), c.working ? "PowerControl_Wendo" : "dummy");
    // The dummy reports success without acting: it returns 0 for the base but counts none, and 1
    // for both power calls with no PMU write.
    if (!c.working) {
      EXPECT_EQ(s->SetPMUBaseAddress(kNuvoPmuBase), 0);
      EXPECT_EQ(s->pmuAddressCount(), 0u);
      EXPECT_EQ(s->PowerDown(), 1);
      EXPECT_EQ(s->PowerUp(), 1);
      EXPECT_TRUE(pmu.Writes().empty());
    }
    // Create demands that no instance exists, so the service must go before the next case.
    delete s;
    EXPECT_EQ(PCS::instance, nullptr);
  }
  EXPECT_TRUE(world.stops.empty());
}

TEST_F(PowerControlTest, OnlyThePlatformPmuIsTaken) {
  PCS* s = PCS::Create(kChipId12, kChipRev0, nullptr);
  s->dbgLevel = 10;
  // The rows share one service and their order matters: count is the running total of accepted
  // bases. Near misses such as base + 4 are refused and leave it at 0, and the same valid base is
  // taken twice, giving 1 and then 2.
  struct Case {
    uint64_t base;
    int rc;
    uint32_t count;
  } const cases[] = {
      {0, 1, 0},
      {0xDEADBEEF, 1, 0},
      {kNuvoPmuBase + 4, 1, 0},
      {kNuvoPmuBase - 16, 1, 0},
      {kNuvoRegisterBase, 1, 0},
      {kNuvoPmuBase, 0, 1},
      {kNuvoPmuBase, 0, 2},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(s->SetPMUBaseAddress(c.base), c.rc) << std::hex << c.base;
    EXPECT_EQ(s->pmuAddressCount(), c.count) << std::hex << c.base;
  }
  EXPECT_NE(yomble::testing::Captured().find("PMU address already set 2"), std::string::npos);
  EXPECT_NE(yomble::testing::Captured().find("is not the platform PMU"), std::string::npos);
  EXPECT_TRUE(pmu.Writes().empty());
  EXPECT_TRUE(world.stops.empty());
}

TEST_F(PowerControlTest, GoldenPowerSequence) {
  auto* s = static_cast<CPowerControlServiceNuvoWendo*>(PCS::Create(kChipId12, kChipRev0, nullptr));
  EXPECT_EQ(s->PowerUp(), 0);  // no PMU base yet
  EXPECT_EQ(s->PowerDown(), 0);
  EXPECT_TRUE(pmu.Writes().empty());
  ASSERT_EQ(s->SetPMUBaseAddress(kNuvoPmuBase), 0);
  // Contents of the retained groups before the power-off.
  for (uint32_t w = 1; w <= 4; ++w) world.registers.Poke<uint32_t>(0x05054 + 4 * w, 0xA0 + w);
  // The eight groups lie 0x300 apart, and k << 8 | w gives each of their words its own value:
  // group 7, word 10 holds 0x70A at 0x09050 + 0x1500 + 0x28 = 0xA578.
  for (unsigned k = 0; k < 8; ++k) {
    for (uint32_t w = 1; w <= 10; ++w) world.registers.Poke<uint32_t>(0x09050 + 0x300 * k + 4 * w, k << 8 | w);
  }
  s->Reset();  // all on, then down
  std::vector<std::pair<unsigned, uint32_t>> writes;
  for (auto const& w : pmu.Writes()) writes.push_back({w.domain, w.value});
  EXPECT_EQ(writes, (std::vector<std::pair<unsigned, uint32_t>>{{0, 0x3F0}, {1, 0x3F0}, {2, 0x3F0}, {3, 0x3F0}}));
  EXPECT_EQ(Reg(0x05054), 0u);
  EXPECT_EQ(s->saved()[0], 0xA1u);
  // The group at 0x05054 takes the first 4 saved words and each of the eight others 10, so group
  // k, word w sits at 4 + 10 * k + w - 1; here that is index 83.
  EXPECT_EQ(s->saved()[4 + 10 * 7 + 9], 7u << 8 | 10);
  EXPECT_EQ(s->powerOffCount(), 4u);

  // The power-off lost the groups.
  for (uint32_t w = 0; w <= 4; ++w) world.registers.Poke<uint32_t>(0x05054 + 4 * w, 0);
  // Word 0 of each group is cleared too, so the 5 read from it further down can only come from
  // PowerUp.
  for (unsigned k = 0; k < 8; ++k) {
    for (uint32_t w = 0; w <= 10; ++w) world.registers.Poke<uint32_t>(0x09050 + 0x300 * k + 4 * w, 0);
  }
  EXPECT_EQ(s->PowerUp(), 1);
  writes.clear();
  // The first four entries are the power-off's writes, so the power-up's begin at index 4.
  for (size_t i = 4; i < pmu.Writes().size(); ++i) writes.push_back({pmu.Writes()[i].domain, pmu.Writes()[i].value});
  EXPECT_EQ(writes, (std::vector<std::pair<unsigned, uint32_t>>{{0, 0x3FF}, {1, 0x3FF}, {2, 0x3FF}, {3, 0x3FF}}));
  EXPECT_EQ(Reg(0x05054), 5u);
  for (uint32_t w = 1; w <= 4; ++w) EXPECT_EQ(Reg(0x05054 + 4 * w), 0xA0 + w);
  for (unsigned k = 0; k < 8; ++k) {
    EXPECT_EQ(Reg(0x09050 + 0x300 * k), 5u) << k;
    for (uint32_t w = 1; w <= 10; ++w) EXPECT_EQ(Reg(0x09050 + 0x300 * k + 4 * w), k << 8 | w);
  }
  // A domain already on is not written again.
  const size_t before = pmu.Writes().size();
  EXPECT_EQ(s->PowerControl(PCS::PowerDomain_Id_Wendo_NUVO_SET2, true), 1);
  EXPECT_EQ(pmu.Writes().size(), before);
  EXPECT_TRUE(world.stops.empty());

  // Powering down twice is a fault of the caller.
  EXPECT_EQ(s->PowerDown(), 1);
  // BASE is checked first and is already off, so its text is the first stop.
  EXPECT_EQ(s->PowerDown(), 0);
  ASSERT_FALSE(world.stops.empty());
  EXPECT_NE(world.stops[0].find("true == GetPowerStatus(PowerDomain_Id_Wendo_NUVO_BASE)"), std::string::npos);
}

TEST_F(PowerControlTest, AStuckPmuFailsTheSwitchInsteadOfHanging) {
  PCS* s = PCS::Create(kChipId12, kChipRev0, nullptr);
  ASSERT_EQ(s->SetPMUBaseAddress(kNuvoPmuBase), 0);
  // A stuck PMU takes the write but its status never follows. The wait is bounded, so the call
  // returns 0 with a log line and asks no further domain; this is not a failed check, and stops
  // stays empty.
  pmu.SetStuck(true);
  EXPECT_EQ(s->PowerDown(), 0);
  EXPECT_EQ(pmu.Writes().size(), 1u);  // domain 0 asked, never answered
  EXPECT_NE(yomble::testing::Captured().find("PMU domain 0 did not switch off after 10000 reads"), std::string::npos);
  EXPECT_TRUE(world.stops.empty());
}

// With the trace bit of its level the service traces the PMU base it takes
// and each switch: the status before, the register after, the time used
// and the domain's count of switches.
TEST_F(PowerControlTest, TraceItemsOfTheBaseAndEachSwitch) {
  PCS* s = PCS::Create(kChipId12, kChipRev0, nullptr);
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 64);
  s->dbgLevel |= int(kTraceFlag);
  uint32_t from = tb.RunningIndex();
  // Each call returns the items added since the last one and moves from forward. It indexes
  // Entries() by running index without wrapping, so the test's items have to fit in the buffer.
  auto take = [&] {
    std::vector<std::string> texts;
    for (uint32_t i = from; i < tb.RunningIndex(); ++i) texts.push_back(tb.Entries()[i].text);
    from = tb.RunningIndex();
    return texts;
  };
  EXPECT_EQ(s->PowerUp(), 0);
  EXPECT_EQ(s->SetPMUBaseAddress(0), 1);
  EXPECT_EQ(take(), (std::vector<std::string>{"PMU address is not set", "pmusAdress is NULL"}));
  ASSERT_EQ(s->SetPMUBaseAddress(kNuvoPmuBase), 0);
  char base[32];
  // The text %p produces is left to the C library, so the expected string is made with the same
  // format instead of a literal.
  snprintf(base, sizeof base, "%p", reinterpret_cast<void*>(static_cast<uintptr_t>(kNuvoPmuBase)));
  EXPECT_EQ(take(), (std::vector<std::string>{std::string("PowerControlSet: pAddr=") + base,
                                              std::string("PowerControlSet: Delay 1ms, pPMUAddress ") + base}));
  EXPECT_EQ(s->PowerControl(PCS::PowerDomain_Id_Wendo_NUVO_SET1, false), 1);
  EXPECT_EQ(s->PowerControl(PCS::PowerDomain_Id_Wendo_NUVO_SET1, false), 1);  // already off: no write
  EXPECT_EQ(s->PowerControl(PCS::PowerDomain_Id_Wendo_NUVO_SET1, true), 1);
  EXPECT_TRUE(s->GetPowerStatus(PCS::PowerDomain_Id_Wendo_NUVO_SET1));
  const std::string b = std::string("PowerControlSet: Base ") + base + " index 1 : ";
  // Each switch gives three items and the status query one. The second switch-off finds 0x0
  // already, so its count stays at 1 rather than rising to 2.
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "PowerControlSet: Pre-set status: 0xff, Target False",
                        b + "0x0 using 0 ms",
                        "PowerControlSet: Domain: 1 Off 1 times, Used 0",
                        "PowerControlSet: Pre-set status: 0x0, Target False",
                        b + "0x0 using 0 ms",
                        "PowerControlSet: Domain: 1 Off 1 times, Used 1",
                        "PowerControlSet: Pre-set status: 0x0, Target True",
                        b + "0xff using 0 ms",
                        "PowerControlSet: Domain: 1 On 1 times, Used 1",
                        "PowerControlGet: Domain: 1 status on",
                    }));
}

// A power-up needs every domain off and a power-down every domain on: the
// first domain that is not stops it with that domain's text.
TEST_F(PowerControlTest, EachDomainOutOfStepStopsThePowerSequenceWithItsName) {
  PCS* s = PCS::Create(kChipId12, kChipRev0, nullptr);
  ASSERT_EQ(s->SetPMUBaseAddress(kNuvoPmuBase), 0);
  static char const* const kNames[] = {"BASE", "SET1", "SET2", "SET3"};
  for (uint32_t d = 0; d < 4; ++d) {
    SCOPED_TRACE(kNames[d]);
    // With d = 2 this leaves SET2 off and the other three on, so PowerDown must name SET2; the
    // second loop reverses the states for PowerUp.
    for (uint32_t e = 0; e < 4; ++e) ASSERT_EQ(s->PowerControl(PCS::ePowerDomainId(e), e != d), 1);
    world.stops.clear();
    EXPECT_EQ(s->PowerDown(), 0);
    ASSERT_FALSE(world.stops.empty());
    EXPECT_EQ(world.stops[0], std::string("true == GetPowerStatus(PowerDomain_Id_Wendo_NUVO_") + kNames[d] + ")");
    for (uint32_t e = 0; e < 4; ++e) ASSERT_EQ(s->PowerControl(PCS::ePowerDomainId(e), e == d), 1);
    world.stops.clear();
    EXPECT_EQ(s->PowerUp(), 0);
    ASSERT_FALSE(world.stops.empty());
    EXPECT_EQ(world.stops[0], std::string("false == GetPowerStatus(PowerDomain_Id_Wendo_NUVO_") + kNames[d] + ")");
  }
  world.stops.clear();
}

// The service's own checks stop with their texts: a second Create (the
// first service stays), an operation of the working service on the dummy,
// a base service that is not the dummy asked to switch, a destruction when
// no service is the instance, and a service made without its mutex.
TEST_F(PowerControlTest, TheServicesOwnChecksStopWithTheirTexts) {
  using Stops = std::vector<std::string>;
  // Chip 11 gives the dummy, so the second Create returns the dummy even though chip 12 has a
  // working service.
  PCS* first = PCS::Create(kChipId11, kChipRev0, nullptr);
  EXPECT_EQ(PCS::Create(kChipId12, kChipRev0, nullptr), first);
  EXPECT_EQ(world.stops, Stops{"instance == __null"});
  world.stops.clear();
  // Status and single-domain calls are failed checks on the dummy, unlike its PowerUp and
  // PowerDown, which return 1 with no stop.
  EXPECT_FALSE(first->GetPowerStatus(PCS::PowerDomain_Id_Wendo_NUVO_BASE));
  EXPECT_EQ(first->PowerControl(PCS::PowerDomain_Id_Wendo_NUVO_SET1, true), 0);
  EXPECT_EQ(world.stops, (Stops{"mPowerControlServiceCreated", "mPowerControlServiceCreated"}));
  world.stops.clear();
  {
    // Made directly from the base class but marked as created, so PowerUp runs the base version,
    // which logs and stops.
    PCS working("working", true, nullptr);
    yomble::testing::Clear();
    working.PowerUp();
    EXPECT_NE(yomble::testing::Captured().find("should be overloaded!"), std::string::npos);
    EXPECT_EQ(world.stops, Stops{"0"});
  }
  world.stops.clear();
  delete first;  // the instance
  EXPECT_EQ(PCS::instance, nullptr);
  {
    PCS other("dummy", false, nullptr);
    // Cleared by hand while other is still alive, so its destructor at the closing brace finds no
    // instance and stops.
    PCS::instance = nullptr;
  }
  EXPECT_EQ(world.stops, Stops{"instance"});
  world.stops.clear();
  world.refuseMutex = true;
  // Create still returns a service when the mutex is refused, so the test has to delete it.
  PCS* unlocked = PCS::Create(kChipId12, kChipRev0, nullptr);
  EXPECT_EQ(world.stops, Stops{"mutex != (YOMBLEMUTEX) 0"});
  delete unlocked;
  world.stops.clear();
}

}  // namespace
