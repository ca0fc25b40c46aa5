// The ISP timers on the timer model at 24 MHz on virtual time: the period
// limits and targets, one-shot and endless runs, a second start refused,
// clamped periods, and the newest generation's register format.
#include <gtest/gtest.h>

#include <vector>

#include "camera/isp_timer.h"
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

}  // namespace
