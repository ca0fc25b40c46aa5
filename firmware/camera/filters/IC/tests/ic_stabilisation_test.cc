// The capture's stabilisation events: the position-read loop at 1000 Hz on
// a real ISP timer on virtual time (dropped ticks counted, the rate
// adjusted, the stop), the no-gel check and its fallback, mode switches to
// the lens controller, the boost mode and the alignment calibration.
#include "camera/ic_stabilisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/auto_focus_device.h"
#include "camera/isp_timer.h"
#include "capture.h"
#include "ic_stabiliser_fixture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/pools.h"

namespace {

using camera::ic_testing::Ois;
using camera::testing::IspRig;
constexpr unsigned kTimerIndex = 2;

class Host : public CICStabilisationHost {
 public:
  void OisTickSignal() override {
    ++ticks;
    if (sema) KS_ISRsignal(sema);
  }
  bool Streaming() const override { return streaming; }
  bool LensControllerBound() const override { return bound; }
  int LensControllerPost(void const* m, uint32_t size, uint64_t sequence) override {
    if (!bound || postFails) return -1;
    sICOisModeMessage x;
    std::memcpy(&x, m, sizeof x);
    messages.push_back({x.mode, x.enter, size, sequence});
    return 0;
  }
  void HostMetaStabilised() override { ++flagged; }
  bool ModelPresent() const override { return model; }
  void SafeControllerSelect() override { ++fallbacks; }
  uint32_t SensorNvmRead(uint8_t* out, uint32_t bytes) override {
    if (nvmFails) return 1;
    std::memcpy(out, nvm, bytes < sizeof nvm ? bytes : sizeof nvm);
    return 0;
  }
  int DebugLevel() const override { return 20; }
  struct Message {
    uint32_t mode, enter, size;
    uint64_t sequence;
  };
  long sema = 0;
  int ticks = 0, flagged = 0, fallbacks = 0;
  bool streaming = true, bound = true, model = true, nvmFails = false, postFails = false;
  uint8_t nvm[24] = {};
  std::vector<Message> messages;
};

uint8_t const kCommand[4] = {0x10, 0x00, 0xF0, 0xFF};  // the payload: x 16, y -16

// Runs the body on the kernel with a machine manager.
void OnKernel(IspRig& rig, std::function<void()> const& body) {
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto* fsmMan = CFSM::instance ? nullptr : new CFSM("FSMMan", nullptr);
    body();
    delete fsmMan;
  });
}

TEST(CameraICStabilisation, TheLoopReadsAt1000HzOnItsTimerAndCountsDroppedTicks) {
  IspRig rig;
  OnKernel(rig, [&] {
    auto* timer = new CISPTimerWendo("ISPTimer2", nullptr, CISPTimer::kBase + kTimerIndex * CISPTimer::kStride,
                                     CISPTimer::kFirstLine + kTimerIndex, 24000000);
    Host host;
    host.sema = CSemaphorePool::instance->ObjectAcquire();
    Ois ois;
    CICStabilisation s("IC0", &host);
    ASSERT_EQ(s.Init(), 0);
    s.DeviceSet(&ois);
    s.TimerSet(timer);
    EXPECT_EQ(s.StateWord(), CICStabilisation::kStopped);
    EXPECT_EQ(s.LoopRate(), 1000u);
    // The first actuator command starts the loop.
    EXPECT_EQ(s.CmdOisActuatorSet(kCommand, sizeof kCommand), 0u);
    EXPECT_EQ(s.StateWord(), CICStabilisation::kRunning);
    EXPECT_EQ(s.State(), CICStabilisation::kWaitTick);
    ASSERT_EQ(ois.drives.size(), 1u);
    EXPECT_EQ(ois.drives[0], (std::pair<short, short>{16, -16}));
    EXPECT_EQ(host.flagged, 1);
    EXPECT_EQ(timer->CurrentPeriod(), 1000000u);
    // Each tick asks for a position; the device answers before the next.
    auto us = [&] { return rig.h.core.Now() / (rig.h.core.frequency() / 1000000); };
    std::vector<uint64_t> at;
    auto serve = [&](int n, std::function<bool(int)> answer) {
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(KS_waitt(host.sema, 100), RC_GOOD);
        at.push_back(us());
        s.OisSignalProcess();
        if (ois.pending && answer(i)) {
          ois.pending = false;
          ois.px = i % 7;
          s.OisHallReady();
        }
      }
    };
    serve(100, [](int) { return true; });
    for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 1000u) << i;
    EXPECT_EQ(s.Reads(), 100u);
    EXPECT_EQ(s.Dropped(), 0u);
    EXPECT_EQ(s.NoGelSamples(), 100u);
    // A device that answers every other tick: the ticks between are
    // dropped, not queued.
    serve(20, [](int i) { return i % 2 == 1; });
    EXPECT_EQ(s.Dropped(), 10u);
    EXPECT_EQ(s.Reads(), 110u);
    // A second command while running only drives.
    s.CmdOisActuatorSet(kCommand, sizeof kCommand);
    EXPECT_EQ(ois.drives.size(), 2u);
    // The rate adjusted: 500 Hz; 0 asks for the timer's shortest period.
    s.OisLoopRateAdjust(500);
    EXPECT_EQ(timer->CurrentPeriod(), 2000000u);
    at.clear();
    serve(5, [](int) { return true; });
    for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 2000u);
    s.OisLoopRateAdjust(0);
    EXPECT_EQ(timer->CurrentPeriod(), timer->MinPeriod());
    s.OisLoopRateAdjust(1000);
    // The stop: the timer stops, the device stands by, the machine idles.
    s.OisStop();
    EXPECT_EQ(s.StateWord(), CICStabilisation::kStopped);
    EXPECT_EQ(s.State(), CICStabilisation::kIdle);
    EXPECT_EQ(ois.standbys, 1);
    while (KS_waitt(host.sema, 0) == RC_GOOD) {
    }
    EXPECT_NE(KS_waitt(host.sema, 20), RC_GOOD);
    // Without a model driver the stop does nothing.
    s.CmdOisActuatorSet(kCommand, sizeof kCommand);
    host.model = false;
    s.OisStop();
    EXPECT_EQ(s.StateWord(), CICStabilisation::kRunning);
    host.model = true;
    s.OisStop();
    CSemaphorePool::instance->ObjectReturn(host.sema);
    delete timer;
  });
}

TEST(CameraICStabilisation, MalformedActuatorCommandsAndMissingParts) {
  IspRig rig;
  OnKernel(rig, [&] {
    Host host;
    Ois ois;
    CICStabilisation s("IC0", &host);
    ASSERT_EQ(s.Init(), 0);
    EXPECT_EQ(s.CmdOisActuatorSet(nullptr, 4), 0xFFFFFFFFu);
    EXPECT_EQ(s.CmdOisActuatorSet(kCommand, 3), 0xFFFFFFFFu);
    EXPECT_EQ(s.CmdOisActuatorSet(kCommand, 0), 0xFFFFFFFFu);
    EXPECT_EQ(s.StateWord(), CICStabilisation::kStopped);
    // No timer, no device: nothing starts; the word says running.
    EXPECT_EQ(s.CmdOisActuatorSet(kCommand, sizeof kCommand), 0u);
    EXPECT_EQ(s.State(), CICStabilisation::kIdle);
    EXPECT_EQ(s.StateWord(), CICStabilisation::kRunning);
    // Stray device signals in idle change nothing.
    s.OisHallReady();
    s.OisSignalProcess();
    EXPECT_EQ(s.State(), CICStabilisation::kIdle);
    // The aperture machine is never started: its ticks are not handled.
    s.ApsSignalProcess();
    s.ApsSensorReady();
    EXPECT_EQ(s.ApsState(), CICStabilisation::kIdle);
    EXPECT_EQ(s.ApsDropped(), 0u);
  });
}

// Fills the rings: x alternates between +100 and -100 with `crossings`
// sign changes spread over the ring, y stays at its mean.
void Rings(CICStabilisation& s, uint32_t crossings) {
  for (uint32_t i = 0; i < CICStabilisation::kRing; ++i) {
    uint32_t const segment = crossings ? i * (crossings + 1) / CICStabilisation::kRing : 0;
    s.NoGelSample(static_cast<int16_t>(segment % 2 ? -100 : 100), 0);
  }
}

TEST(CameraICStabilisation, TheNoGelCheckFallsBackOnceForAnUndampedActuator) {
  struct Case {
    uint32_t crossings;
    bool fallback;
  } const cases[] = {{22, false}, {23, true}, {40, true}, {54, true}, {55, false}, {4, false}, {0, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.crossings);
    Host host;
    Ois ois;
    CICStabilisation s("IC0", &host);
    s.DeviceSet(&ois);
    s.NoGelThresholdSet(100);
    Rings(s, c.crossings);
    Rings(s, c.crossings);
    s.NoGelDetection();
    EXPECT_EQ(host.fallbacks, c.fallback ? 1 : 0);
    EXPECT_EQ(s.Undamped(), c.fallback);
    if (c.crossings >= 10) {
      EXPECT_EQ(s.Swings(0), c.crossings);
    }
    EXPECT_EQ(s.Swings(1), 0u);
    // Never again on the channel.
    Rings(s, c.crossings);
    s.NoGelDetection();
    EXPECT_EQ(host.fallbacks, c.fallback ? 1 : 0);
  }
  // Not before the threshold, not without a device or a model driver.
  Host host;
  Ois ois;
  CICStabilisation s("IC0", &host);
  s.NoGelThresholdSet(300);
  s.DeviceSet(&ois);
  Rings(s, 30);
  s.NoGelDetection();
  EXPECT_EQ(host.fallbacks, 0);
  Rings(s, 30);
  host.model = false;
  s.NoGelDetection();
  EXPECT_EQ(host.fallbacks, 0);
  host.model = true;
  s.DeviceSet(nullptr);
  s.NoGelDetection();
  EXPECT_EQ(host.fallbacks, 0);
  s.DeviceSet(&ois);
  s.NoGelDetection();
  EXPECT_EQ(host.fallbacks, 1);
}

TEST(CameraICStabilisation, ModeSwitchesGoToTheLensControllerWhileStreaming) {
  yomble::testing::Clear();
  yomble::testing::CaptureLogger();
  Host host;
  CICStabilisation s("IC0", &host);
  s.TriggerOisModeSwitchEnter(8);
  s.TriggerOisModeSwitchExit();
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[0].mode, 8u);
  EXPECT_EQ(host.messages[0].enter, 1u);
  EXPECT_EQ(host.messages[0].size, 8u);
  EXPECT_EQ(host.messages[1].enter, 0u);
  EXPECT_EQ(host.messages[1].sequence, host.messages[0].sequence + 1);
  host.streaming = false;
  s.TriggerOisModeSwitchEnter(1);
  EXPECT_EQ(host.messages.size(), 2u);
  // Without the lens controller's pipe nothing is sent and nothing warned;
  // a post that fails warns and takes its sequence number.
  host.streaming = true;
  host.bound = false;
  s.TriggerOisModeSwitchEnter(1);
  s.TriggerOisModeSwitchExit();
  EXPECT_EQ(yomble::testing::Snapshot().find("Not able to send"), std::string::npos);
  host.bound = true;
  host.postFails = true;
  s.TriggerOisModeSwitchEnter(1);
  EXPECT_NE(yomble::testing::Snapshot().find("IC0: Not able to send message to LensController!\n"), std::string::npos);
  host.postFails = false;
  s.TriggerOisModeSwitchExit();
  ASSERT_EQ(host.messages.size(), 3u);
  EXPECT_EQ(host.messages[2].sequence, host.messages[1].sequence + 2);
}

TEST(CameraICStabilisation, BoostAndAlignment) {
  Host host;
  Ois ois;
  CICStabilisation s("IC0", &host);
  s.DorvaneBoostModeProcess();  // no request
  s.BoostRequest(3);
  s.DorvaneBoostModeProcess();  // no device: the request waits
  EXPECT_EQ(s.BoostState(), 0u);
  s.DeviceSet(&ois);
  s.DorvaneBoostModeProcess();
  s.BoostRequest(5);  // on to on: no call
  s.DorvaneBoostModeProcess();
  s.BoostRequest(0);
  s.DorvaneBoostModeProcess();
  EXPECT_EQ(ois.boosts, (std::vector<bool>{true, false}));
  EXPECT_EQ(s.BoostState(), 0u);
  s.CameraOisExtendedStrokeSet(true);
  EXPECT_TRUE(s.ExtendedStroke());

  uint8_t info[31] = {0, 0x08, 0x00, 0x84, 0x00, 0x7F, 0xFF};
  for (int i = 0; i < 24; ++i) host.nvm[i] = info[7 + i] = static_cast<uint8_t>(i * 3 + 1);
  s.CameraAlignmentCalibrationDataSet(info, sizeof info);
  EXPECT_FLOAT_EQ(s.Angle(0), 1.0f);
  EXPECT_FLOAT_EQ(s.Angle(1), -0.5f);
  EXPECT_FLOAT_EQ(s.Angle(2), 32767.0f / 2048.0f);
  // Another module's record, a failed read, a short record: all three 0.
  struct Case {
    char const* name;
    uint64_t bytes;
    bool fails;
    uint8_t byte;
  } const cases[] = {{"other module", sizeof info, false, 0xEE}, {"read fails", sizeof info, true, 0},
                     {"short", 30, false, 0}, {"empty", 0, false, 0}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    s.CameraAlignmentCalibrationDataSet(info, sizeof info);
    uint8_t copy[31];
    std::memcpy(copy, info, sizeof copy);
    if (c.byte) copy[20] = c.byte;
    host.nvmFails = c.fails;
    s.CameraAlignmentCalibrationDataSet(c.bytes ? copy : nullptr, c.bytes);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Angle(i), 0.0f);
    host.nvmFails = false;
  }
}

}  // namespace
