// The projector's presence-sensing window on a real ISP timer on virtual
// time: the window opens when the projector fires, the stop timer is armed
// for the end of the pulse window (not below the window word's 2020 us,
// never while the windows are disabled), and its expiry ends the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/ic_projector.h"
#include "camera/isp_timer.h"
#include "capture.h"
#include "ic_projector_fixture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pools.h"

namespace {

using camera::ic_testing::Signal;
using camera::ic_testing::TestHost;
using camera::ic_testing::TestProjector;
using camera::testing::IspRig;
constexpr unsigned kTimerIndex = 3;

// The host on the kernel's clock, lending the timer and signalling the
// test's semaphore from the timer's interrupt.
class TimedHost : public TestHost {
 public:
  explicit TimedHost(IspRig& r) : rig(r) {}
  uint64_t IspTimeCode() override { return Us() * 6; }
  void DelayMs(uint32_t ms) override { KS_delay(0, static_cast<TICKS>(ms)); }
  CISPTimer* TimerBorrow() override { return timer; }
  void TimerReturn(CISPTimer* t) override { returned = t == timer; }
  void ProjectorSignal() override {
    ++interrupts;
    KS_ISRsignal(sema);
  }
  uint64_t Us() const { return rig.h.core.Now() / (rig.h.core.frequency() / 1000000); }
  IspRig& rig;
  CISPTimer* timer = nullptr;
  long sema = 0;
  int interrupts = 0;
  bool returned = false;
};

TEST(CameraICProjectorWindow, TheStopTimerEndsThePulseWindow) {
  IspRig rig;
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto* timer = new CISPTimerWendo("ISPTimer3", nullptr, CISPTimer::kBase + kTimerIndex * CISPTimer::kStride,
                                     CISPTimer::kFirstLine + kTimerIndex, 24000000);
    long const sema = CSemaphorePool::instance->ObjectAcquire();
    struct Case {
      uint32_t gap;  // frame period minus pulse width, the frame sync now
      bool armed;
      bool disabled = false;  // the windows disabled through the special function
      bool startup = false;   // streaming started with the timer armed: 7000 us less
    } const cases[] = {{2019, false}, {2020, true}, {12000, true}, {12000, false, true},
                       {9019, false, false, true}, {9020, true, false, true}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.gap);
      while (KS_waitt(sema, 0) == RC_GOOD) {
      }
      TestProjector driver;
      TimedHost host(rig);
      host.timer = timer;
      host.sema = sema;
      CICProjector p(&host, "IC0");
      p.StrobeSet(&driver);
      ASSERT_EQ(p.Init(), 0);
      // Disabled, with window 1 opened by the special function itself.
      if (c.disabled) p.SpecialFn(0, 0x20171013, 0xDEADBEEF, 5);
      ProjectorMode step;
      for (auto& g : step.pulse) g = {0xFFFFFFFF, -1, -1};
      step.flags = 0xA0000000;
      p.ProjectorLUTUpdate(&step, 1, 4);
      step.entry = 1;
      p.ProjectorLUTUpdate(&step, 64, 0);
      p.ProjectorSeqCreate(true);
      uint32_t const pw = 2000, period = pw + c.gap;
      sICProjectorFrame f;
      f.periodUs = period;
      f.rate = 256000000u / period;
      f.syncUs = host.Us();
      p.Start(f);
      p.StartupFlagSet(c.startup);
      uint32_t const gap = c.startup ? c.gap - 7000 : c.gap;
      EXPECT_EQ(p.Timer(), timer);
      ASSERT_FALSE(host.signals.empty());
      EXPECT_EQ(host.signals.front(), (Signal{1, 1, c.disabled ? 5u : period}));
      // The frame: the pulse armed at the start fires, the window is
      // announced, the stop timer armed from now.
      driver.Sync(false);
      f.syncUs = host.Us();
      f.counter = 1;
      p.FrameSync(f);
      EXPECT_EQ(p.WindowDelay(), gap);
      if (!c.armed) {
        // No stop announced (the window itself may be re-announced).
        for (Signal const& s : host.signals) EXPECT_NE(s.state, 3u);
        if (!c.disabled) {
          EXPECT_EQ(host.signals.size(), 1u);
        }
        EXPECT_FALSE(timer->Started());
        EXPECT_NE(KS_waitt(sema, 40), RC_GOOD);
        p.Stop(true);
        continue;
      }
      ASSERT_EQ(host.signals.size(), 2u);
      EXPECT_EQ(host.signals[1], (Signal{1, 3, gap - 1020}));
      EXPECT_EQ(p.OutstandingStops(), 1u);
      uint64_t const armed = host.Us();
      ASSERT_EQ(KS_waitt(sema, 100), RC_GOOD);
      EXPECT_EQ(host.Us() - armed, gap - 1020u);
      p.TimerEvent();
      ASSERT_EQ(host.signals.size(), 3u);
      EXPECT_EQ(host.signals[2], (Signal{1, 2, 0}));
      EXPECT_EQ(p.OutstandingStops(), 0u);
      EXPECT_EQ(p.AE().windowState, 2u);
      // The timer fired once: one-shot.
      EXPECT_NE(KS_waitt(sema, 40), RC_GOOD);
      EXPECT_EQ(host.interrupts, 1);
      // The stop closes the window and gives the timer back.
      p.Stop(true);
      EXPECT_EQ(host.signals.back(), (Signal{1, 0, 0}));
      EXPECT_TRUE(host.returned);
      EXPECT_EQ(p.Timer(), nullptr);
    }
    CSemaphorePool::instance->ObjectReturn(sema);
    delete timer;
  });
}

// The capacitance-request mode (the windows disabled with a request delay
// of 200 us or more): each frame sync arms the timer for what is left of
// the delay, or, with less than 100 us left, asks at once ("Late HL req").
TEST(CameraICProjectorWindow, TheCapacitanceRequestWaitsOutItsDelay) {
  IspRig rig;
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto* timer = new CISPTimerWendo("ISPTimer3", nullptr, CISPTimer::kBase + kTimerIndex * CISPTimer::kStride,
                                     CISPTimer::kFirstLine + kTimerIndex, 24000000);
    long const sema = CSemaphorePool::instance->ObjectAcquire();
    struct Case {
      uint32_t delay, elapsed;
      bool armed, late;
    } const cases[] = {{200, 0, true, false}, {300, 199, true, false}, {300, 200, false, true}, {199, 0, false, false}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.delay);
      SCOPED_TRACE(c.elapsed);
      yomble::testing::Clear();
      TestProjector driver;
      TimedHost host(rig);
      host.timer = timer;
      host.sema = sema;
      CICProjector p(&host, "IC0");
      p.StrobeSet(&driver);
      ASSERT_EQ(p.Init(), 0);
      ProjectorMode step;
      for (auto& g : step.pulse) g = {0xFFFFFFFF, -1, -1};
      step.flags = 0xA0000000;
      p.ProjectorLUTUpdate(&step, 1, 4);
      step.entry = 1;
      p.ProjectorLUTUpdate(&step, 64, 0);
      p.ProjectorSeqCreate(true);
      sICProjectorFrame f;
      f.periodUs = 33333;
      f.rate = 256000000u / f.periodUs;
      f.syncUs = host.Us();
      p.Start(f);
      p.SpecialFn(0, 0x20180118, 0xDEADBEEF, c.delay);
      timer->Stop();
      f.syncUs = host.Us() - c.elapsed;
      f.counter = 1;
      p.UpdateHeskerWindow(f);
      EXPECT_EQ(timer->Started(), c.armed);
      EXPECT_EQ(host.interrupts, c.late ? 1 : 0);
      std::string late = "Late HL req @ ";
      late += std::to_string(c.delay);
      late += " + ";
      late += std::to_string(c.elapsed);
      late += "\n";
      EXPECT_EQ(yomble::testing::Snapshot().find(late) != std::string::npos, c.late);
      p.Stop(true);
      while (KS_waitt(sema, 0) == RC_GOOD) {
      }
    }
    CSemaphorePool::instance->ObjectReturn(sema);
    delete timer;
  });
}

}  // namespace
