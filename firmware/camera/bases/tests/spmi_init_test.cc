// The board configuration's SPMI controller from the SOC_SPMI description
// boot argument 15 points at, on the controller's register model: only the
// platform's own blocks are mapped.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/smb_bridge.h"
#include "camera/spmi_controller.h"
#include "camera_devices/bus_bridge.h"
#include "camera/system_configurator.h"
#include "capture.h"
#include "isp/spmi_controller.h"
#include "isp_rig.h"
#include "yomble/iop_channel.h"
#include "camera/gpio_driver.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/time_profiler.h"
#include "diagnostic_registers.h"
#include "test_environment.h"

using camera::testing::IspRig;

namespace {

// The ISP model with the SPMI controller's register model and its
// configuration block on the bus.
struct SpmiBench {
  SpmiBench() {
    rig.bus.Attach(model.base(), model);
    rig.bus.Attach(conf.base(), conf);
  }
  IspRig rig;
  isp::SpmiController model{0, rig.hw.spmi[0], [this](bool level) { rig.h.core.SetLineLevel(isp::kSpmiLine, level); }};
  isp::RegisterBlock conf{"spmi-conf", isp::kSpmiConfig, isp::kSpmiConfigSize};
};

TEST(CameraSpmiInit, TheBootArgumentNamesThePlatformsBlocksOrNoControllerIsMade) {
  SpmiBench b;
  IspRig& rig = b.rig;
  isp::SpmiController& model = b.model;
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    size_t const mark = yomble::testing::Captured().size();
    auto configurator = std::make_unique<CSystemConfigurator>();
    uint32_t const lo = static_cast<uint32_t>(isp::kSpmiConfig), blo = static_cast<uint32_t>(isp::kSpmiControllerBase);
    struct Case {
      char const* what;
      std::vector<uint32_t> words;
      char const* line;
    } const cases[] = {
        {"missing", {}, "SysConfigurator: Fail to get SOC_SPMI boot arg \n"},
        {"three words", {lo, 2, blo}, "SysConfigurator: Fail to get SOC_SPMI boot arg \n"},
        {"zero CSR block", {0, 0, blo, 2}, "Invalid SOC_SPMI_CSR base address 00000000\n"},
        {"register block elsewhere", {lo, 2, 0x1000, 0}, "Invalid SOC_SPMI_0 base address 0x001000\n"},
        {"another controller's block", {lo, 2, blo + 0x4000, 2}, "Invalid SOC_SPMI_0 base address 0x22bac4000\n"},
        {"high word off", {lo, 3, blo, 2}, "Invalid SOC_SPMI_CSR base address 0x32bacc000\n"},
    };
    for (auto const& c : cases) {
      EXPECT_EQ(configurator->SpmiControllerInit(c.words.data(), c.words.size()), 1) << c.what;
      EXPECT_EQ(configurator->SpmiInstanceGet(0), nullptr) << c.what;
      EXPECT_NE(yomble::testing::Captured().find(c.line, mark), std::string::npos) << c.what;
    }
    // No controller 0 on the board: said, nothing made, and not a failure.
    uint32_t const none[4] = {lo, 2, 0, 0};
    EXPECT_EQ(configurator->SpmiControllerInit(none, 4), 0);
    EXPECT_EQ(configurator->SpmiInstanceGet(0), nullptr);
    EXPECT_NE(yomble::testing::Captured().find("Invalid SOC_SPMI_0 base address 00000000\n", mark), std::string::npos);
    EXPECT_EQ(configurator->SpmiControllerInit(), 1);  // no environment: no argument
    uint32_t const good[4] = {lo, 2, blo, 2};
    ASSERT_EQ(configurator->SpmiControllerInit(good, 4), 0);
    CSpmiController* spmi = configurator->SpmiInstanceGet(0);
    ASSERT_NE(spmi, nullptr);
    EXPECT_STREQ(spmi->Name(), "SysConfiguratorSpmi00");
    EXPECT_EQ(configurator->SpmiInstanceGet(1), nullptr);
    EXPECT_TRUE(spmi->SpmiHwOK());
    // Again: the same controller, set up anew.
    unsigned const resets = model.Resets(0);
    EXPECT_EQ(configurator->SpmiControllerInit(good, 4), 0);
    EXPECT_EQ(configurator->SpmiInstanceGet(0), spmi);
    EXPECT_EQ(model.Resets(0), resets + 1);
    // A register write through it reaches a slave on SPMI bus 0.
    isp::SpmiRegisterSlave slave;
    rig.hw.spmi[0].Attach(9, &slave);
    EXPECT_EQ(spmi->Write(9, uint16_t{0x0010}, uint8_t{0x5A}, 0), 0);
    EXPECT_EQ(slave.Get(0x0010), 0x5A);
    configurator.reset();
    rig.hw.spmi[0].Detach(9);
  });
}

// The bridged buses: each port of the bridge on SPMI 0 becomes bus 4-7,
// the driver chosen by the chip's revision; buses outside 4-15, a missing
// SPMI controller and an unknown revision make nothing.
TEST(CameraSpmiInit, TheBridgesPortsBecomeBusesFourToFifteen) {
  SpmiBench b;
  IspRig& rig = b.rig;
  isp::SpmiController& model = b.model;
  camdev::BusBridge bridge(0xC9, [&](unsigned line) { model.RaiseExternal(line); });
  isp::I2cRegisterSlave sensor(2);
  bridge.Port(1).Attach(0x10, &sensor);
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    size_t const mark = yomble::testing::Captured().size();
    auto configurator = std::make_unique<CSystemConfigurator>();
    EXPECT_EQ(configurator->SmbBridgeControllerInit(4, 0x81), 1);  // no SPMI controller yet
    uint32_t const good[4] = {static_cast<uint32_t>(isp::kSpmiConfig), 2,
                              static_cast<uint32_t>(isp::kSpmiControllerBase), 2};
    ASSERT_EQ(configurator->SpmiControllerInit(good, 4), 0);
    // Nothing at slave 9 yet: no bridge.
    EXPECT_EQ(configurator->SmbBridgeRevisionRead(0), 0xFFFFFFFFu);
    EXPECT_EQ(configurator->SmbBridgeInit(), 1);
    rig.hw.spmi[0].Attach(9, &bridge);
    struct Case {
      unsigned long bus;
      uint32_t revision;
      int result;
      char const* line;
    } const cases[] = {
        {3, 0x81, 1, "SysConfigurator: Invalid I2C bus 3\n"},
        {16, 0x81, 1, "SysConfigurator: Invalid I2C bus 16\n"},
        {8, 0x81, 1, "SysConfigurator SPMI_1 missing, skip bus 8\n"},
        {4, 0x55, 1, "SysConfigurator Unsupported chip revision 0x55\n"},
    };
    for (auto const& c : cases) {
      EXPECT_EQ(configurator->SmbBridgeControllerInit(c.bus, c.revision), c.result) << c.bus;
      EXPECT_NE(yomble::testing::Captured().find(c.line, mark), std::string::npos) << c.line;
    }
    EXPECT_EQ(configurator->SMBInstanceGet(4), nullptr);
    EXPECT_EQ(configurator->SmbBridgeRevisionRead(0), 0xC9u);
    EXPECT_EQ(configurator->SmbBridgeInit(), 0);
    EXPECT_NE(yomble::testing::Captured().find("SysConfigurator: bus bridge on SPMI_0, revision 0xc9", mark),
              std::string::npos);
    for (unsigned long bus = 4; bus < 8; ++bus) {
      auto* smb = static_cast<CSMBusControllerParvelBridge*>(configurator->SMBInstanceGet(bus));
      ASSERT_NE(smb, nullptr);
      EXPECT_EQ(smb->Sib(), bus - 4);
      EXPECT_EQ(smb->IdMask(), 0x3F);  // the second revision
      EXPECT_TRUE(smb->Registered());
    }
    EXPECT_STREQ(configurator->SMBInstanceGet(5)->Name(), "SysConfiguratorSmb05");
    EXPECT_EQ(configurator->SMBInstanceGet(8), nullptr);
    EXPECT_EQ(configurator->SMBInstanceGet(16), nullptr);
    // Bus 5 reaches the device on port 1.
    uint8_t const sub[2] = {0x00, 0x20};
    uint8_t const data[3] = {7, 8, 9};
    EXPECT_EQ(configurator->SMBInstanceGet(5)->Write(0x10, sub, 2, data, 3, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(sensor.Get(0x0022), 9);
    // The controller set up anew (the host's SOC_SPMI again): its reset
    // empties the slaves' lines, the bridged buses register theirs again.
    ASSERT_EQ(configurator->SpmiControllerInit(good, 4), 0);
    auto* wendo = static_cast<CSpmiControllerWendo*>(configurator->SpmiInstanceGet(0));
    EXPECT_NE(wendo->LineSemas(30 + 1)[0], 0);
    EXPECT_NE(wendo->LineSemas(21)[0], 0);
    EXPECT_EQ(configurator->SMBInstanceGet(5)->Write(0x10, sub, 2, data, 3, CIOController::kDefaultTimeout), 0);
    // A second revision read, and the first revision's driver for another bus.
    configurator->SmbChannelRelease();
    EXPECT_EQ(configurator->SmbBridgeControllerInit(6, 0x00), 0);
    EXPECT_EQ(static_cast<CSMBusControllerParvelBridge*>(configurator->SMBInstanceGet(6))->IdMask(), 0x0F);
    configurator.reset();
    rig.hw.spmi[0].Detach(9);
  });
}


// The SPMI set-up marks "MSC_SPMI_DONE" in the time profiler once it is
// past the CSR block (no controller 0, a controller made or set up anew),
// and so does each bridged bus made; a refusal before marks nothing.
TEST(CameraSpmiInit, EachSetUpPastTheCsrBlockAndEachBridgedBusMarksTheTimeProfiler) {
  SpmiBench b;
  IspRig& rig = b.rig;
  camdev::BusBridge bridge(0xC9, [&](unsigned line) { b.model.RaiseExternal(line); });
  rig.hw.spmi[0].Attach(9, &bridge);
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    CTimeProfiler profiler("TimeProfiler", nullptr, 16, [] { return 0ull; }, nullptr, nullptr);
    profiler.ProfilingBegin();
    auto configurator = std::make_unique<CSystemConfigurator>();
    uint32_t const lo = static_cast<uint32_t>(isp::kSpmiConfig), blo = static_cast<uint32_t>(isp::kSpmiControllerBase);
    struct Case {
      char const* what;
      std::function<int()> call;
      int result;
      bool marked;
    } const cases[] = {
        {"three words", [&] { uint32_t const w[3] = {lo, 2, blo}; return configurator->SpmiControllerInit(w, 3); }, 1,
         false},
        {"zero CSR block", [&] { uint32_t const w[4] = {0, 0, blo, 2}; return configurator->SpmiControllerInit(w, 4); },
         1, false},
        {"no controller 0", [&] { uint32_t const w[4] = {lo, 2, 0, 0}; return configurator->SpmiControllerInit(w, 4); },
         0, true},
        {"bus 4 before a controller", [&] { return configurator->SmbBridgeControllerInit(4, 0xC9); }, 1, false},
        {"controller made", [&] { uint32_t const w[4] = {lo, 2, blo, 2}; return configurator->SpmiControllerInit(w, 4); },
         0, true},
        {"controller set up anew",
         [&] { uint32_t const w[4] = {lo, 2, blo, 2}; return configurator->SpmiControllerInit(w, 4); }, 0, true},
        {"bus 4 made", [&] { return configurator->SmbBridgeControllerInit(4, 0xC9); }, 0, true},
        {"bus 9 without its controller", [&] { return configurator->SmbBridgeControllerInit(9, 0xC9); }, 1, false},
        {"bus 5, unknown revision", [&] { return configurator->SmbBridgeControllerInit(5, 0x55); }, 1, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      uint32_t const before = profiler.WriteIndex();
      EXPECT_EQ(c.call(), c.result);
      uint32_t const after = profiler.WriteIndex();
      EXPECT_EQ(after, c.marked ? before + 1 : before);
      if (c.marked && after == before + 1) {
        EXPECT_STREQ(profiler.Label(before), "MSC_SPMI_DONE");
      }
    }
    configurator.reset();
  });
  rig.hw.spmi[0].Detach(9);
}

// The SPMI devices' GPIO lines: bus 0's bring none (the map is kept, 0);
// any other bus is refused with its line, and so is a missing controller.
TEST(CameraSpmiInit, OnlyBusZerosDevicesJoinTheGpioMap) {
  SpmiBench b;
  b.rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto configurator = std::make_unique<CSystemConfigurator>();
    uint32_t const good[4] = {static_cast<uint32_t>(isp::kSpmiConfig), 2,
                              static_cast<uint32_t>(isp::kSpmiControllerBase), 2};
    ASSERT_EQ(configurator->SpmiControllerInit(good, 4), 0);
    CSpmiController* spmi = configurator->SpmiInstanceGet(0);
    ASSERT_NE(spmi, nullptr);
    uint16_t const lines = configurator->Gpio().lineCount;
    struct Case {
      uint32_t bus;
      CSpmiController* controller;
      int result;
      char const* line;
    } const cases[] = {
        {0, spmi, 0, nullptr},
        {0, nullptr, 1, nullptr},
        {1, spmi, 1, "GpioMapAppendSpmiDev: Unsupported SPMI bus 1\n"},
        {2, spmi, 1, "GpioMapAppendSpmiDev: Unsupported SPMI bus 2\n"},
        {0xFFFFFFFF, spmi, 1, "GpioMapAppendSpmiDev: Unsupported SPMI bus 4294967295\n"},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.bus);
      yomble::testing::Clear();
      EXPECT_EQ(configurator->GpioMapAppendSpmiDev(c.bus, c.controller), c.result);
      if (c.line) {
        EXPECT_EQ(yomble::testing::Captured(), c.line);
      } else {
        EXPECT_EQ(yomble::testing::Captured(), "");
      }
      EXPECT_EQ(configurator->Gpio().lineCount, lines);
    }
    configurator.reset();
  });
}

// A GPIO driver that counts its resets.
struct CountingDriver : CGPIODriver {
  char const* Name() const override { return "GPIODrvISP"; }
  unsigned long LineCount() const override { return 26; }
  void GpioSet(unsigned long, bool) override {}
  uint32_t GpioRead(unsigned long) override { return 0; }
  void Reset() override { ++resets; }
  int resets = 0;
};

// The resume's GPIO reset: driver 0, the breadcrumb 0x5A060280; with an
// SPMI controller the next driver, 0x5A060200 and each bridged bus 4-7 set
// up again with 0x5A060200 + its bus; then the other drivers. On boards
// 80-83 the SPMI controller is set up again first (here without a
// description in the shared window: said so, and the reset goes on).
TEST(CameraSpmiInit, TheResumesGpioResetLeavesItsBreadcrumbsAndSetsTheBridgedBusesUpAgain) {
  SpmiBench b;
  IspRig& rig = b.rig;
  camdev::BusBridge bridge(0xC9, [&](unsigned line) { b.model.RaiseExternal(line); });
  rig.hw.spmi[0].Attach(9, &bridge);
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    yomble::testing::DiagnosticRegisters gpr;
    struct Case {
      char const* what;
      uint32_t board;
      bool spmi;
      std::vector<uint32_t> crumbs;
      bool bootArgLine;
    } const cases[] = {
        {"no SPMI controller", 194, false, {0x5A060280}, false},
        {"bridged buses", 194, true, {0x5A060280, 0x5A060200, 0x5A060204, 0x5A060205, 0x5A060206, 0x5A060207}, false},
        {"board 80", 80, false, {0x5A060280}, true},
    };
    for (Case const& k : cases) {
      SCOPED_TRACE(k.what);
      yomble::testing::TestEnvironment env({}, k.board);
      auto configurator = std::make_unique<CSystemConfigurator>();
      auto* first = new CountingDriver;
      auto* second = new CountingDriver;
      ASSERT_EQ(configurator->GpioMapInitWobrey(first, second), 1);
      if (k.spmi) {
        uint32_t const good[4] = {static_cast<uint32_t>(isp::kSpmiConfig), 2,
                                  static_cast<uint32_t>(isp::kSpmiControllerBase), 2};
        ASSERT_EQ(configurator->SpmiControllerInit(good, 4), 0);
        ASSERT_EQ(configurator->SmbBridgeInit(), 0);
      }
      auto* wendo = static_cast<CSpmiControllerWendo*>(configurator->SpmiInstanceGet(0));
      if (wendo) {
        ASSERT_EQ(wendo->ConfigAndBaseAddressSet(isp::kSpmiConfig, isp::kSpmiControllerBase), 0);
        ASSERT_EQ(wendo->LineSemas(21)[0], 0) << "the controller's reset empties the slaves' lines";
      }
      gpr.written.clear();
      size_t const mark = yomble::testing::Captured().size();
      configurator->GpioReset();
      EXPECT_EQ(gpr.written, k.crumbs);
      EXPECT_EQ(first->resets, 1);
      EXPECT_EQ(second->resets, 1);
      EXPECT_EQ(yomble::testing::Captured().find("SOC_SPMI boot arg", mark) != std::string::npos,
                k.bootArgLine);
      if (wendo) {
        EXPECT_NE(wendo->LineSemas(21)[0], 0) << "the bridged buses' lines registered again";
      }
    }
  });
  rig.hw.spmi[0].Detach(9);
}

}  // namespace

// Boot argument 15 points at the description in the shared window; one that
// does not lie whole inside the window is not read.
TEST(CameraSpmiInit, TheDescriptionIsReadOnlyWholeInsideTheSharedWindow) {
  constexpr size_t kWindow = 4096;
  auto* window = static_cast<uint8_t*>(
      mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
  ASSERT_NE(window, MAP_FAILED);
  uint64_t const host = reinterpret_cast<uintptr_t>(window);
  IOProcessorWindowSet(host, kWindow);
  uint32_t const good[4] = {static_cast<uint32_t>(isp::kSpmiConfig), 2, static_cast<uint32_t>(isp::kSpmiControllerBase), 2};
  SpmiBench b;
  b.rig.Run([&] {
    yomble::testing::CaptureLogger();
    struct Case {
      char const* what;
      uint64_t at;  // from the window's start
      int result;
      bool made;
      char const* line;
    } const cases[] = {
        {"at an odd byte inside", 0x101, 0, true, nullptr},
        {"ending at the window's end", kWindow - 16, 0, true, nullptr},
        {"across the window's end", kWindow - 12, 1, false, "SysConfigurator: Fail to wire shared SOC_SPMI boot arg \n"},
        {"before the window", 0x100000000ull - 0x1000, 1, false, "SysConfigurator: Fail to wire shared SOC_SPMI boot arg \n"},
    };
    {
      // Boot arguments that end before 15: nothing is read, no controller made.
      size_t const mark = yomble::testing::Captured().size();
      auto* env = new yomble::testing::TestEnvironment({}, 0, CSystemConfigurator::kSocSpmiArg);
      auto configurator = std::make_unique<CSystemConfigurator>();
      EXPECT_EQ(configurator->SpmiControllerInit(), 1);
      EXPECT_EQ(configurator->SpmiInstanceGet(0), nullptr);
      EXPECT_NE(yomble::testing::Captured().find("SysConfigurator: Fail to get SOC_SPMI boot arg \n", mark),
                std::string::npos);
      configurator.reset();
      delete env;
    }
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      std::memset(window, 0, kWindow);
      if (c.at + 16 <= kWindow) std::memcpy(window + c.at, good, sizeof good);
      size_t const mark = yomble::testing::Captured().size();
      auto* env = new yomble::testing::TestEnvironment({{CSystemConfigurator::kSocSpmiArg, static_cast<uint32_t>((host + c.at) & 0xFFFFFFFF)}});
      auto configurator = std::make_unique<CSystemConfigurator>();
      EXPECT_EQ(configurator->SpmiControllerInit(), c.result);
      EXPECT_EQ(configurator->SpmiInstanceGet(0) != nullptr, c.made);
      if (c.line) {
        EXPECT_NE(yomble::testing::Captured().find(c.line, mark), std::string::npos);
      }
      configurator.reset();
      delete env;
    }
  });
  IOProcessorWindowSet(0, 0);
  munmap(window, kWindow);
}
