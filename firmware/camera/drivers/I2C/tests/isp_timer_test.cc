// The ISP timers on the timer model at 24 MHz on virtual time: the period
// limits and targets, one-shot and endless runs, a second start refused,
// clamped periods, and the newest generation's register format.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "camera/isp_timer.h"
#include "capture.h"
#include "soc/access.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

using camera::testing::IspRig;

constexpr uint64_t kTimer2 = CISPTimer::kBase + 2 * CISPTimer::kStride;

struct Calls {
  std::vector<unsigned long> n;
  static void Note(unsigned long count, void* self) { static_cast<Calls*>(self)->n.push_back(count); }
};

class CameraIspTimer : public ::testing::Test {
 protected:
  void With(std::function<void(CISPTimerWendo&)> body) {
    rig.Run([&] {
      auto* t = new CISPTimerWendo("ISPTimer2", nullptr, kTimer2, CISPTimer::kFirstLine + 2, 24000000);
      body(*t);
      delete t;
    });
  }
  uint32_t Reg(uint64_t offset) { return rig.hw.timers.Peek<uint32_t>(2 * CISPTimer::kStride + offset); }
  IspRig rig;
};

TEST_F(CameraIspTimer, PeriodsBecomeTicksAtTheTimerClock) {
  With([&](CISPTimerWendo& t) {
    EXPECT_EQ(t.MinPeriod(), 42u);
    EXPECT_EQ(t.MaxPeriod(), 4294967295u);
    struct Case {
      uint32_t ns, target;
    } const cases[] = {{100, 2}, {1000000, 24000}, {42, 1}, {10, 1}, {4294967295u, 103079215u}};
    for (auto const& c : cases) {
      Calls calls;
      ASSERT_EQ(t.Start(c.ns, -1, &Calls::Note, &calls), 0) << c.ns;
      EXPECT_EQ(Reg(0x0C), c.target) << c.ns;
      EXPECT_GE(t.CurrentPeriod(), t.MinPeriod()) << c.ns;  // held to the range
      t.Stop();
    }
  });
}

TEST_F(CameraIspTimer, AOneShotFiresOnceAndStopsItself) {
  With([&](CISPTimerWendo& t) {
    Calls calls;
    ASSERT_EQ(t.Start(1000000, 1, &Calls::Note, &calls), 0);
    EXPECT_TRUE(t.Started());
    EXPECT_EQ(Reg(0x10), 1u << 4);  // the newest generation's target bit
    KS_delay(0, 5);
    EXPECT_EQ(calls.n, std::vector<unsigned long>{1});
    EXPECT_FALSE(t.Started());
    EXPECT_EQ(Reg(0x10), 0u);
    EXPECT_EQ(rig.hw.timers.Fired(2), 1u);
    // Counted: three, then stopped.
    ASSERT_EQ(t.Start(1000000, 3, &Calls::Note, &calls), 0);
    KS_delay(0, 10);
    EXPECT_EQ(calls.n, (std::vector<unsigned long>{1, 1, 2, 3}));
    EXPECT_FALSE(t.Started());
  });
}

TEST_F(CameraIspTimer, AnEndlessTimerRunsUntilStoppedAndASecondStartIsRefused) {
  With([&](CISPTimerWendo& t) {
    Calls calls, other;
    EXPECT_EQ(t.Start(1000000, 0, &Calls::Note, &calls), -1);
    ASSERT_EQ(t.Start(2000000, -1, &Calls::Note, &calls), 0);
    EXPECT_EQ(t.Start(1000000, 1, &Calls::Note, &other), -1);
    EXPECT_EQ(Reg(0x0C), 48000u);  // unchanged
    KS_delay(0, 11);
    EXPECT_EQ(calls.n.size(), 5u);
    EXPECT_EQ(calls.n.back(), 5u);
    EXPECT_TRUE(t.Started());
    t.Stop();
    KS_delay(0, 10);
    EXPECT_EQ(calls.n.size(), 5u);
    EXPECT_TRUE(other.n.empty());
    EXPECT_FALSE(t.Started());
    t.Stop();  // stopped already: nothing
  });
}

TEST_F(CameraIspTimer, EachGenerationsInterruptBitsEdgeAndRestartBit) {
  rig.Run([&] {
    uint64_t const base1 = CISPTimer::kBase + CISPTimer::kStride;
    auto reg = [&](unsigned timer, uint64_t o) { return rig.hw.timers.Peek<uint32_t>(timer * CISPTimer::kStride + o); };
    auto lastWrite = [&](uint64_t address) {
      auto const w = rig.hw.log().Within(address, 4);
      return w.empty() ? ~0ull : w.back().value;
    };
    {
      // The first generation: the source value is the mask, all is 0x111.
      // At 800 MHz a tick is 1.25 ns: the shortest period rounds to 1 ns.
      CISPTimer first("ISPTimer1", nullptr, base1, CISPTimer::kFirstLine + 1, 800000000);
      EXPECT_EQ(lastWrite(base1 + 0x14), 0x111u);
      EXPECT_EQ(first.MinPeriod(), 1u);
      first.InterruptEnable(eTimerIntSource16);
      EXPECT_EQ(reg(1, 0x10), 16u);
      first.TriggerSelect(eExtTriggerSource1, eExtTriggerEdgeFalling);
      EXPECT_EQ(reg(1, 0x00) & 0x1300000u, 0x1100000u);  // source 1 in bits 20-21, edge bit 24
    }
    {
      CISPTimerWendo w("ISPTimer1", nullptr, base1, CISPTimer::kFirstLine + 1, 24000000);
      EXPECT_EQ(lastWrite(base1 + 0x14), 0x1111u);
      struct Case {
        eTimerInterruptSource source;
        uint32_t bits;
      } const cases[] = {{eTimerIntSource274, 1u}, {eTimerIntTarget, 1u << 4}, {eTimerIntSource16, 1u << 8},
                         {eTimerIntSource256, 1u << 12}};
      for (auto const& c : cases) {
        w.InterruptDisable(eTimerIntAll);
        EXPECT_EQ(reg(1, 0x10), 0u);
        w.InterruptEnable(c.source);
        EXPECT_EQ(reg(1, 0x10), c.bits) << c.source;
      }
      // Setting a target restarts the count: CONTROL bit 4.
      soc::Write32(base1 + 0x04, 0);
      w.SetTarget(1234);
      EXPECT_EQ(reg(1, 0x0C), 1234u);
      EXPECT_EQ(lastWrite(base1 + 0x04), 0x10u);
    }
    {
      // Just above 1 GHz the longest periods reach the target's top: the
      // last one below it rounds to 0xFFFFFFFE, the next is held there.
      CISPTimerWendo w("ISPTimer1", nullptr, base1, CISPTimer::kFirstLine + 1, 1000000001);
      EXPECT_EQ(w.MaxPeriod(), 4294967291u);
      ASSERT_EQ(w.Start(4294967290u, 1, nullptr, nullptr), 0);
      EXPECT_EQ(reg(1, 0x0C), 0xFFFFFFFEu);
      w.Stop();
      ASSERT_EQ(w.Start(4294967291u, 1, nullptr, nullptr), 0);
      EXPECT_EQ(reg(1, 0x0C), 0xFFFFFFFFu);
      w.Stop();
    }
  });
}

// A timer starts with its generation's whole divisor field at 0: bits 0-3
// on the first generation (the bits above left as they were), 0-7 on the
// newest (its construction cleared the first generation's four before).
TEST_F(CameraIspTimer, EachGenerationStartsWithItsWholeDivisorCleared) {
  rig.Run([&] {
    uint64_t const base1 = CISPTimer::kBase + CISPTimer::kStride;
    soc::Write32(base1, 0xFF);
    { CISPTimer first("ISPTimer1", nullptr, base1, CISPTimer::kFirstLine + 1, 24000000); }
    EXPECT_EQ(rig.hw.timers.Peek<uint32_t>(CISPTimer::kStride) & 0xFF, 0xF0u);
    soc::Write32(base1, 0xFF);
    { CISPTimerWendo newest("ISPTimer1", nullptr, base1, CISPTimer::kFirstLine + 1, 24000000); }
    EXPECT_EQ(rig.hw.timers.Peek<uint32_t>(CISPTimer::kStride) & 0xFF, 0u);
  });
}

TEST_F(CameraIspTimer, TheNewestGenerationMapsTriggerSourcesAndEdges) {
  With([&](CISPTimerWendo& t) {
    struct Case {
      eExternalTriggerSource source;
      uint32_t field;
    } const cases[] = {{eExtTriggerSource2, 1}, {eExtTriggerSource4, 2}, {eExtTriggerSource5, 3},
                       {eExtTriggerSource3, 0}};
    for (auto const& c : cases) {
      t.TriggerSelect(c.source, eExtTriggerEdgeFalling);
      EXPECT_EQ((Reg(0x00) >> 20) & 0xF, c.field) << c.source;
      EXPECT_NE(Reg(0x00) & (1u << 25), 0u);
    }
    t.TriggerSelect(eExtTriggerSource2, eExtTriggerEdgeFalling);
    t.TriggerSelect(eExtTriggerSource1, eExtTriggerEdgeRising);  // not this generation's: field kept
    EXPECT_EQ((Reg(0x00) >> 20) & 0xF, 1u);
    EXPECT_EQ(Reg(0x00) & (1u << 25), 0u);
    t.ClockDivisorSet(0xA5);
    EXPECT_EQ(Reg(0x00) & 0xFF, 0xA5u);
    t.ModeConfig(eTriggerExternal, eAutoReloadOff);
    EXPECT_EQ(Reg(0x00) & ((1u << 16) | (1u << 8)), 1u << 16);
  });
}

// A timer is a device driver over its register block: the base knows the
// block, and its reset and standby answer 0 without touching a running
// timer.
TEST_F(CameraIspTimer, ATimerIsADeviceDriverOverItsBlock) {
  With([&](CISPTimerWendo& t) {
    CDeviceDriver& driver = t;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(driver.RegisterBaseGet()), kTimer2);
    Calls calls;
    ASSERT_EQ(t.Start(1000000, -1, &Calls::Note, &calls), 0);
    uint32_t const control = Reg(0x04), enables = Reg(0x10);
    EXPECT_EQ(driver.Reset(), 0);
    EXPECT_EQ(driver.Standby(true), 0);
    EXPECT_EQ(driver.Standby(false), 0);
    EXPECT_TRUE(t.Started());
    EXPECT_EQ(Reg(0x04), control);
    EXPECT_EQ(Reg(0x10), enables);
    t.Stop();
    yomble::testing::Clear();
    t.Info(yomble::testing::Collect);
    std::string const& p = yomble::testing::Captured();
    size_t const base = p.find("  Base addr: 0x22baa4040");
    ASSERT_NE(base, std::string::npos) << p;
    EXPECT_LT(base, p.find("  Interrupt line = 10")) << p;
  });
}

// Info: the line and its handle, the interrupt count, whether it runs (and
// how many interrupts are left, or for ever), the call-back when there is
// one, the period limits and the current period, then this generation's
// six registers.
TEST_F(CameraIspTimer, InfoPrintsItsStateLimitsAndRegisters) {
  struct Case {
    const char* what;
    int count;
    bool callback;
    const char* started;  // the lines from "started"
  };
  const Case cases[] = {
      {"stopped", 0, false, "  started = NO\n  max period"},
      {"counted", 3, true, "  started = YES [3 to go]\n  call-back = 0x"},
      {"endless", -1, true, "  started = YES [indefinite]\n  call-back = 0x"},
      {"without a call-back", 2, false, "  started = YES [indefinite]\n  max period"},
  };
  std::vector<std::string> printed;
  uint32_t config = 0, control = 0;
  With([&](CISPTimerWendo& t) {
    Calls calls;
    for (auto const& c : cases) {
      if (c.count != 0) t.Start(1000000, c.count, c.callback ? &Calls::Note : nullptr, &calls);
      config = Reg(0x00), control = Reg(0x04);
      yomble::testing::Clear();
      t.Info(yomble::testing::Collect);
      printed.push_back(yomble::testing::Captured());
      t.Stop();
    }
  });
  ASSERT_EQ(printed.size(), 4u);
  for (size_t i = 0; i < printed.size(); ++i) {
    std::string const& p = printed[i];
    EXPECT_NE(p.find("  Interrupt line = 10 [handle = "), std::string::npos) << cases[i].what << p;
    EXPECT_NE(p.find("]\n  Interrupt Cnt = 0\n  started = "), std::string::npos) << cases[i].what << p;
    EXPECT_NE(p.find(cases[i].started), std::string::npos) << cases[i].what << p;
    EXPECT_NE(p.find("  max period [ns] = 4294967295\n  min period [ns] = 42\n  cur period [ns] = "), std::string::npos)
        << cases[i].what << p;
  }
  EXPECT_NE(printed[0].find("  cur period [ns] = 0\n  CONFIG REG = 0x0\n  CONTROL REG = 0x0\n"), std::string::npos)
      << printed[0];
  // A running timer: the target of 1 ms (24000 ticks), the target's bit.
  std::string regs = "  cur period [ns] = 1000000\n  CONFIG REG = 0x";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", config);
  regs += hex;
  regs += "\n  CONTROL REG = 0x";
  std::snprintf(hex, sizeof hex, "%x", control);
  regs += hex;
  regs += "\n  TIMER VAL REG = 0x";
  EXPECT_NE(printed[3].find(regs), std::string::npos) << printed[3];
  EXPECT_NE(printed[3].find("\n  TARGET REG = 0x5dc0\n  INT EN REG = 0x10\n  INT STATUS REG = 0x"), std::string::npos)
      << printed[3];
}

}  // namespace
