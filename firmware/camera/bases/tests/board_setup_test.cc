// The board's devices coming up on the ISP model, for four boards: board
// 194 (all four ISP buses, the power chip's GPIO lines in its map), board
// 80 (buses 1-3, the SPMI controller and the bus bridge's buses behind it,
// the supply initialised after them), board 43 (an id the tables do not
// name: the default set, buses 0, 2 and 3) and board 44 (its own set, all
// rails on a second time). Each used bus's I2C master gets its board's timing words; an
// unused one is a placeholder with no registers; the start-up marks come
// in order, and the four timers are lent and the fifth refused.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <string>

#include "camera/algo_misc.h"
#include "camera/isp_timer.h"
#include "camera/power_supply.h"
#include "camera/bus_controllers.h"
#include "camera/debug_utility.h"
#include "camera/spmi_controller.h"
#include "camera/system_configurator.h"
#include "camera_devices/bus_bridge.h"
#include "camera_devices/link_receiver.h"
#include "camera_devices/pin_block.h"
#include "camera_devices/power_chip.h"
#include "capture.h"
#include "isp/isp_hardware.h"
#include "isp/spmi_controller.h"
#include "kernel_harness.h"
#include "test_environment.h"
#include "rtxc/rtxc.h"
#include "soc/bus.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/isr_manager.h"

namespace {

// The ISP model with the camera power chip on bus 2 (a bus every board
// here uses), its pins, the serial-link
// receiver, and the SPMI controller of bus 0 with the bus bridge at slave 9.
struct BoardRig {
  explicit BoardRig(bool supply) {
    hw.Plug(spmi.base(), spmi);
    hw.Plug(spmiConf.base(), spmiConf);
    hw.Plug(link.base(), link);
    hw.spmi[0].Attach(9, &bridge);
    bridge.SetRaise([this](unsigned line) { spmi.RaiseExternal(line); });
    if (supply) hw.i2cBus[2].Attach(camdev::PowerChip::kAddress, &powerChip);
    hw.Attach(bus);
    bus.Attach(isp::kTimers, hw.timers);
    bus.Attach(pins.base(), pins);
    bus.Attach(gpio.base(), gpio);
    soc::Bus::Install(&bus);
    hw.Connect(&h.core);
    h.OnLine([](int line) {
      if (CISRManager::instance) CISRManager::instance->Dispatch(line - kCoreLineBase);
    });
  }
  ~BoardRig() {
    hw.spmi[0].Detach(9);
    soc::Bus::Install(nullptr);
  }
  // Runs `body` with the kernel's tick every millisecond, in a task at the
  // camera controller's priority as the image's start-up runs: the bus
  // masters' tasks it makes (priority 20) set their hardware up before it
  // goes on.
  void Run(std::function<void()> body) {
    h.Run([this, body] {
      auto* isr = new CISRManager("ISR", nullptr, 4);
      ticking = true;
      Tick();
      static std::function<void()> const* current = nullptr;
      static bool done = false;
      current = &body;
      done = false;
      static uint8_t stack[64 * 1024];
      TASK const task = KS_alloc_task();
      ASSERT_NE(task, 0);
      KS_deftask(task, 56, stack, sizeof stack, [] {
        (*current)();
        done = true;
      });
      KS_execute(task);
      // A set-up left waiting on something nothing answers ends the test.
      for (int ms = 0; !done && ms < 20000; ++ms) KS_delay(0, 1);
      ASSERT_TRUE(done) << yomble::testing::Captured();
      ticking = false;
      delete isr;
    });
  }
  void Tick() {
    h.core.ScheduleAt(h.core.Now() + h.core.frequency() / 1000, [this] {
      if (!ticking) return;
      h.core.RaiseLine(yomble::testing::KernelHarness::kTickLine);
      Tick();
    });
  }

  yomble::testing::KernelHarness h;
  // ISP line n reaches the core as 200 + n (the core's low lines are its
  // own).
  static constexpr int kCoreLineBase = 200;
  isp::IspHardware hw{[this](unsigned line, bool level) { h.core.SetLineLevel(kCoreLineBase + line, level); },
                      24000000};
  isp::SpmiController spmi{0, hw.spmi[0],
                           [this](bool level) { h.core.SetLineLevel(kCoreLineBase + isp::kSpmiLine, level); },
                           &hw.log()};
  isp::RegisterBlock spmiConf{"spmi-conf", isp::kSpmiConfig, isp::kSpmiConfigSize};
  camdev::LinkReceiver link{&hw.log()};

  camdev::BusBridge bridge{0xC9};
  camdev::PowerChip powerChip;
  // The ISP's GPIO block above the timers: the camera pins the supply
  // drives, and the front end's reset and clock registers.
  camdev::PinBlock pins;
  // The ISP's GPIO lines.
  isp::RegisterBlock gpio{"isp-gpio", 0x22BAA8000ull, 0x1000, &hw.log()};
  soc::Bus bus;
  bool ticking = false;
};

struct BusTiming {
  uint32_t timingA, timingB;  // 0 for a bus the board does not use
};

struct BoardCase {
  char const* what;
  uint32_t id;
  BusTiming buses[4];
  bool spmi;
  bool supply;         // the power chip on bus 2
  uint16_t gpioLines;  // lines its GPIO drivers give
};

class CameraBoardSetup : public ::testing::TestWithParam<BoardCase> {};

TEST_P(CameraBoardSetup, TheBoardsDevicesComeUpInItsOrder) {
  BoardCase const& c = GetParam();
  // The SPMI description in a window of shared memory below 4 GiB.
  constexpr size_t kWindow = 4096;
  auto* window = static_cast<uint8_t*>(
      mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
  ASSERT_NE(window, MAP_FAILED);
  IOProcessorWindowSet(reinterpret_cast<uintptr_t>(window), kWindow);
  uint32_t const description[4] = {static_cast<uint32_t>(isp::kSpmiConfig), 2,
                                   static_cast<uint32_t>(isp::kSpmiControllerBase), 2};
  std::memcpy(window + 64, description, sizeof description);

  BoardRig rig(c.supply);
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    // The board's id, and boot argument 15 naming the SPMI description.
    auto* env = new yomble::testing::TestEnvironment(
        {{CSystemConfigurator::kSocSpmiArg, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window) + 64)}}, c.id);
    rig.hw.log().Clear();
    // The algorithm helper's life as the image fills it.
    CSystemConfigurator::algorithmHelperMake = [] { AlgoMisc::CreateInstance(); };
    CSystemConfigurator::algorithmHelperRelease = &AlgoMisc::DestroyInstance;
    auto configurator = std::make_unique<CSystemConfigurator>();
    configurator->BoardSetup();
    std::string const& out = yomble::testing::Captured();

    // The start-up marks, in order.
    size_t at = 0;
    for (char const* mark : {"MSC_CONFIGDRV_AVAILABLE", "MSC_TUNABLE_DONE", "MSC_SMB_DONE", "MSC_LPDP_DONE"}) {
      size_t const found = out.find(mark, at);
      ASSERT_NE(found, std::string::npos) << mark;
      at = found;
    }

    // Each used bus's master on its registers with its board's timing
    // words; the others placeholders that write nothing.
    for (unsigned bus = 0; bus < 4; ++bus) {
      SCOPED_TRACE(bus);
      CSMBusController* smb = configurator->SMBInstanceGet(bus);
      ASSERT_NE(smb, nullptr);
      auto const writes = rig.hw.log().Within(isp::kI2c0 + bus * isp::kI2cStride, isp::kI2cStride);
      auto const written = [&](uint64_t offset, uint64_t value) {
        for (auto const& w : writes)
          if (w.address == isp::kI2c0 + bus * isp::kI2cStride + offset && w.value == value) return true;
        return false;
      };
      if (c.buses[bus].timingA) {
        EXPECT_EQ(std::string(smb->Name()), "SysConfiguratorSmb0" + std::to_string(bus));
        EXPECT_TRUE(written(0x30, c.buses[bus].timingA));
        EXPECT_TRUE(written(0x2C, c.buses[bus].timingB));
      } else {
        EXPECT_STREQ(smb->Name(), "SysConfiguratorDummySmb100");
        EXPECT_TRUE(writes.empty());
      }
    }

    // The SPMI controller and the bridged buses only where the board has
    // them; nothing written to the SPMI blocks elsewhere.
    EXPECT_EQ(configurator->SpmiInstanceGet(0) != nullptr, c.spmi);
    EXPECT_EQ(configurator->SMBInstanceGet(4) != nullptr, c.spmi);
    EXPECT_EQ(rig.hw.log().Within(isp::kSpmiControllerBase, 0x1000).empty(), !c.spmi);

    // The power chip found where there is one, and the board's GPIO map.
    EXPECT_EQ(configurator->PowerSupplyGet() != nullptr, c.supply);
    EXPECT_EQ(configurator->Gpio().totalLines, c.gpioLines);

    ASSERT_NE(configurator->GetDebugUtility(), nullptr);
    EXPECT_STREQ(configurator->GetDebugUtility()->Name(), "DebugUtil");
    // The algorithm helper, for the configuration's life.
    EXPECT_NE(AlgoMisc::mpInstance, nullptr);
    // Four timers lent in order, the fifth refused.
    for (unsigned t = 0; t < 4; ++t) {
      CISPTimer* timer = configurator->ISPTimerGet();
      ASSERT_NE(timer, nullptr);
      EXPECT_EQ(std::string(timer->Name()), "ISPTimer" + std::to_string(t));
      // At its own block, on its own line (8 to 11).
      EXPECT_FALSE(rig.hw.log().Within(0x22BAA4000ull + 0x20 * t, 0x20).empty()) << t;
      timer->Info(&yomble::testing::Collect);
      EXPECT_NE(out.find("  Interrupt line = " + std::to_string(8 + t) + " ["), std::string::npos) << t;
    }
    EXPECT_EQ(configurator->ISPTimerGet(), nullptr);
    EXPECT_NE(out.find("ISPTimerGet: NULL"), std::string::npos);

    configurator.reset();
    EXPECT_EQ(AlgoMisc::mpInstance, nullptr);
    CSystemConfigurator::algorithmHelperMake = nullptr;
    CSystemConfigurator::algorithmHelperRelease = nullptr;
    delete env;
  });
  IOProcessorWindowSet(0, 0);
  munmap(window, kWindow);
}

constexpr uint32_t kFastA = 0x51040020, kFastB = 0x51006020, kSlowA = 0x46240020, kSlowB = 0x46336020;
// Board 44's set: 1 MHz with its own timing words.
constexpr uint32_t kSetDA = 0x51040000;

INSTANTIATE_TEST_SUITE_P(
    Boards, CameraBoardSetup,
    ::testing::Values(BoardCase{"194", 194, {{kFastA, kFastB}, {kFastA, kFastB}, {kFastA, kFastB}, {kFastA, kFastB}},
                                false, true, 40},
                      BoardCase{"80", 80, {{0, 0}, {kFastA, kFastB}, {kFastA, kFastB}, {kFastA, kFastB}}, true, true, 0},
                      BoardCase{"44", 44, {{kSetDA, kSlowB}, {0, 0}, {kSetDA, kSlowB}, {0, 0}}, false, true, 0},
                      BoardCase{"43", 43, {{kFastA, kFastB}, {0, 0}, {kSlowA, kSlowB}, {kSlowA, kSlowB}}, false, true, 14}),
    [](::testing::TestParamInfo<BoardCase> const& info) { return std::string("Board") + info.param.what; });

}  // namespace
