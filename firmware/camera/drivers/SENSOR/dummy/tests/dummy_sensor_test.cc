// The dummy sensors: the simulation core's frames on the kernel's clock
// (start of frame every 500 ms in configuration 0, the end-of-frame pair
// 497 ms after it; a stop closes an open frame once and signals nothing in
// blanking), the placeholder's fixed answers, and a core that cannot have
// its kernel objects.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/dummy_sensor.h"
#include "capture.h"
#include "kernel_harness.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using yomble::testing::KernelHarness;

struct Signalled {
  char which;  // 'S' start of frame, '1' and '2' the end-of-frame pair
  uint64_t tick;
  bool operator==(Signalled const&) const = default;
};

// The capture filter's side: three semaphores a watcher task waits on and
// records with the kernel's time, and a task that stops the core when told
// (the stop waits 30 ms, which only a task can).
class DummyCoreRig {
 public:
  void Start(unsigned long config) {
    for (SEMA& s : semas) s = static_cast<SEMA>(CSemaphorePool::instance->ObjectAcquire());
    stopGo = static_cast<SEMA>(CSemaphorePool::instance->ObjectAcquire());
    core = CImageSensorDummyCore::Create("fakeSensorCore", nullptr);
    ASSERT_NE(core, nullptr);
    core->AttachSema(semas[0], semas[1], semas[2]);
    ASSERT_EQ(core->ConfigSet(config), 0u);
    CTaskPool::instance->Spawn("watch", 100, 1024, &DummyCoreRig::Watch, this, false);
    CTaskPool::instance->Spawn("capture", 110, 1024, &DummyCoreRig::Capture, this, false);
    EXPECT_EQ(core->StreamingStart(), 0u);
  }

  static void Watch() {
    auto* rig = static_cast<DummyCoreRig*>(KS_inqtask_arg(0));
    SEMA const list[] = {rig->semas[0], rig->semas[1], rig->semas[2], 0};
    for (;;) {
      SEMA const s = KS_waitm(list);
      char const which = s == list[0] ? 'S' : s == list[1] ? '1' : '2';
      rig->seen.push_back({which, KS_inqtime()});
    }
  }
  static void Capture() {
    auto* rig = static_cast<DummyCoreRig*>(KS_inqtask_arg(0));
    for (;;) {
      KS_wait(rig->stopGo);
      rig->core->StreamingStop();
      rig->stopped = KS_inqtime();
    }
  }

  SEMA semas[3] = {};
  SEMA stopGo = 0;
  CImageSensorDummyCore* core = nullptr;
  std::vector<Signalled> seen;
  uint64_t stopped = 0;
};

TEST(CameraDummySensor, CoreTimesFramesOnTheKernelClock) {
  KernelHarness h;
  DummyCoreRig rig;
  h.Run([&] { rig.Start(0); });
  h.Tick(1510);
  // 5 ms after the start the first frame opens; 2 fps: 500 ms apart, the
  // end pair 497 ms after each start (attachment order).
  std::vector<Signalled> const want = {{'S', 5},    {'1', 502},  {'2', 502},  {'S', 505}, {'1', 1002},
                                       {'2', 1002}, {'S', 1005}, {'1', 1502}, {'2', 1502}, {'S', 1505}};
  EXPECT_EQ(rig.seen, want);
  EXPECT_TRUE(rig.core->IsStreaming());

  // A stop 100 ms into the open frame: after the 30 ms wait both ends once.
  rig.seen.clear();
  h.Tick(95);  // now 1605, the frame opened at 1505
  h.Do([&] { KS_signal(rig.stopGo); });
  h.Tick(600);
  EXPECT_FALSE(rig.core->IsStreaming());
  EXPECT_EQ(rig.stopped, 1635u);
  EXPECT_EQ(rig.seen, (std::vector<Signalled>{{'1', 1635}, {'2', 1635}}));
  // Stopping again signals nothing.
  rig.seen.clear();
  h.Do([&] { KS_signal(rig.stopGo); });
  h.Tick(100);
  EXPECT_TRUE(rig.seen.empty());

  // A start again opens a frame 5 ms later; a stop in the blanking gap
  // (between the end pair and the next start) signals nothing.
  h.Do([&] { rig.core->StreamingStart(); });
  h.Tick(503);  // start at t, ends at t + 502, blanking until t + 505
  ASSERT_EQ(rig.seen.size(), 3u);
  EXPECT_EQ(rig.seen[1].tick - rig.seen[0].tick, 497u);
  rig.seen.clear();
  h.Do([&] { KS_signal(rig.stopGo); });
  h.Tick(600);
  EXPECT_TRUE(rig.seen.empty());
  h.Do([&] { delete rig.core; });
}

TEST(CameraDummySensor, FasterConfigurationsKeepTheThreeMillisecondGap) {
  KernelHarness h;
  DummyCoreRig rig;
  h.Run([&] { rig.Start(2); });  // 7672 = 29.97 fps: 33.37 ms, body 30 ms
  h.Tick(80);
  std::vector<Signalled> const want = {{'S', 5}, {'1', 35}, {'2', 35}, {'S', 38}, {'1', 68}, {'2', 68}, {'S', 71}};
  EXPECT_EQ(rig.seen, want);
  h.Do([&] { delete rig.core; });
}

TEST(CameraDummySensor, AnEmptyPoolFailsTheCoreWithAnErrorAndLeavesThePoolsWhole) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    unsigned long const signals = CSignalPool::instance->Free();
    unsigned long const semas = CSemaphorePool::instance->Available();
    std::vector<long> taken;
    while (long s = CSemaphorePool::instance->ObjectAcquire()) taken.push_back(s);
    yomble::testing::Clear();
    EXPECT_EQ(CImageSensorDummyCore::Create("fakeSensorCore", nullptr), nullptr);
    EXPECT_NE(yomble::testing::Captured().find("ERR:"), std::string::npos);
    EXPECT_EQ(CSignalPool::instance->Free(), signals);
    for (long s : taken) CSemaphorePool::instance->Return(s);
    EXPECT_EQ(CSemaphorePool::instance->Available(), semas);

    // A placeholder whose core could not be made still answers, without one.
    while (long s = CSemaphorePool::instance->ObjectAcquire()) taken.push_back(s);
    auto placeholder = std::make_unique<CImageSensorDummy>("Sensor", nullptr);
    EXPECT_EQ(placeholder->FakeCoreGet(), nullptr);
    placeholder->StreamingStartSimulate();
    placeholder->AttachSema(1, 2, 3);
    for (long s : taken) CSemaphorePool::instance->Return(s);
  });
}

TEST(CameraDummySensor, PlaceholderAnswersFromItsTable) {
  KernelHarness h;
  h.Run([] {
    auto p = std::make_unique<CImageSensorDummy>("Sensor", nullptr);
    EXPECT_EQ(p->IDGet(), 0xBEEFu);
    ASSERT_NE(p->FakeCoreGet(), nullptr);
    EXPECT_EQ(p->FakeCoreGet()->IDGet(), 0xBEEFu);
    EXPECT_STREQ(p->FakeCoreGet()->Name(), "fakeSensorCore");
    // Built state: configuration 0, 640 x 480 timing words, 83.5087 us lines.
    EXPECT_EQ(p->ConfigIndexGet(), 0);
    EXPECT_EQ(p->LineLengthGet(), 640u);
    EXPECT_EQ(p->FrameLengthGet(), 480u);
    EXPECT_NEAR(p->LineTimeGet(), 83.5087, 1e-3);
    EXPECT_EQ(p->ConfigCountGet(), 3u);

    sCImageSensorInfo info;
    std::memset(&info, 0xA5, sizeof info);
    EXPECT_EQ(p->InfoGet(&info), 0u);
    EXPECT_EQ(info.deviceAddress, 0xBEEFu);
    EXPECT_EQ(info.i2cClock, 400000u);
    EXPECT_EQ(info.testPatterns, 0u);
    EXPECT_EQ(info.interface, 2u);
    EXPECT_EQ(info.constant2048, 2048u);
    EXPECT_EQ(info.longestFrameUs, 0u);
    EXPECT_EQ(info.chipWord, 0xFFFFFFFFu);
    EXPECT_EQ(info.zero, 0u);
    EXPECT_EQ(p->InfoGet(nullptr), 1u);

    // Row 0 differs between the two: 672 x 512 here, 640 x 480 in the core.
    EXPECT_EQ(p->ConfigGet(0)->width, 672);
    EXPECT_EQ(p->FakeCoreGet()->ConfigGet(0)->width, 640);
    EXPECT_EQ(p->ConfigSet(2), 0u);
    EXPECT_EQ(p->ConfigIndexGet(), 2);
    EXPECT_EQ(p->LineLengthGet(), 4416u);
    EXPECT_EQ(p->FrameLengthGet(), 5124u);
    EXPECT_EQ(p->PixelClockGet(), 678857143u);
    // An index beyond the table: status 1, nothing changed.
    for (unsigned long bad : {3ul, 4ul, 0xFFFFul, ~0ul}) {
      EXPECT_EQ(p->ConfigSet(bad), 1u);
      EXPECT_EQ(p->ConfigGet(bad), nullptr);
    }
    EXPECT_EQ(p->ConfigIndexGet(), 2);
    EXPECT_EQ(p->LineLengthGet(), 4416u);

    // Updates are accepted without a bus; gains below 1.0 are code 0 (1.0).
    EXPECT_EQ(p->ExposureUpdate(1000), 0u);
    EXPECT_EQ(p->ExposureWithTotalVUpdate(4000, 1000), 0u);
    EXPECT_EQ(p->AnalogGainUpdate(512), 0u);
    EXPECT_EQ(p->DigitalGainUpdate(512), 0u);
    EXPECT_EQ(p->TotalVSizeSet(6000), 0u);
    EXPECT_EQ(p->FrameRateSet(7680), 0u);
    EXPECT_EQ(p->LatchPointLineCountGet(kSensorUpdateExposure), 0u);
    for (uint16_t g : {uint16_t{0}, uint16_t{1}, uint16_t{255}}) {
      uint16_t gain = g;
      EXPECT_EQ(p->SensorAnalogGainQuery(gain), 0u);
      EXPECT_EQ(gain, 256);
    }
    uint16_t gain = 1000;
    EXPECT_EQ(p->SensorAnalogGainQuery(gain), 0u);
    EXPECT_EQ(gain, 1000);

    // The placeholder's stop clears what its start set.
    EXPECT_EQ(p->StreamingStart(), 0u);
    EXPECT_TRUE(p->IsStreaming());
    EXPECT_EQ(p->StreamingStop(), 0u);
    EXPECT_FALSE(p->IsStreaming());
  });
}

TEST(CameraDummySensor, SimulationProbeTakesOnlyASimulatedModuleFor0xBEEF) {
  KernelHarness h;
  h.Run([] {
    std::vector<uint8_t> raw(64);
    auto* m = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    struct Case {
      bool module;
      uint32_t id, simulated, asked;
      bool answers;
    } const cases[] = {
        {true, 0xBEEF, 1, 0xBEEF, true},   {true, 0, 1, 0xBEEF, true},       // its chip, or none named
        {false, 0, 0, 0xBEEF, false},      {true, 0xBEEF, 0, 0xBEEF, false}, // no description; not simulated
        {true, 0x343, 1, 0xBEEF, false},   {true, 0xBEEF, 1, 0x343, false},  // another chip named or asked
        {true, 0xBEEF, 0xFFFFFFFF, 0xBEEF, true},
    };
    for (Case const& c : cases) {
      m->sensorId = c.id;
      m->simulated = c.simulated;
      CImageSensor* s = CImageSensorDummy::IsFakeAttached(nullptr, "ICSensor", nullptr, c.module ? m : nullptr, 0, c.asked);
      EXPECT_EQ(s != nullptr, c.answers) << c.id << " " << c.simulated << " " << c.asked;
      if (s) {
        EXPECT_EQ(s->IDGet(), 0xBEEFu);
        EXPECT_NE(s->FakeCoreGet(), nullptr);
      }
      delete s;
    }
  });
}

}  // namespace
