// The camera power supply on the kernel with the power-chip model on an
// I2C bus and the cameras' pin registers: discovery, the switch-on and
// switch-off orders against the chip's write log, a shorted supply and a
// stuck camera bus, the rail bookkeeping and tokens, the trace events and
// requests outside their ranges.
#include <gtest/gtest.h>

#include "yomble/rtxc/environment.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/device_driver.h"
#include "camera/power_supply.h"
#include "camera/power_supply_alt.h"
#include "camera/power_supply_tolvar.h"
#include "camera/power_supply_variants.h"
#include "camera/system_configurator.h"
#include "camera_devices/pin_block.h"
#include "camera_devices/power_chip.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

using camdev::PowerChip;
using camera::testing::IspRig;

constexpr unsigned kChipBus = 2;  // a bus the default board's channel rows use
// LDO10's 1.05 V on the 1.5 V range.
constexpr uint16_t kCoreCode = 2866;

std::vector<std::string>* gEvents = nullptr;
std::vector<uint32_t> gTraces;

// The converter channels a sequence of chip writes selected (0x4000).
std::vector<std::string> ConverterChannels(std::vector<std::string> const& events) {
  std::vector<std::string> out;
  for (std::string const& e : events)
    if (e.rfind("4000<-", 0) == 0) out.push_back(e);
  return out;
}

// A board's environment: its id and boot arguments.
struct BoardEnv : CEnvironment {
  BoardEnv(uint32_t id, std::vector<std::pair<unsigned, uint32_t>> const& args = {})
      : CEnvironment("Env", false, 16, 0, nullptr, false) {
    boardId = id;
    for (auto const& a : args) {
      bootArgs[a.first] = a.second;
      if (a.first + 1 > bootArgCount) bootArgCount = a.first + 1;
    }
  }
};

class CameraPower : public ::testing::Test {
 protected:
  CameraPower() {
    rig.bus.Attach(pins.base(), pins);
    rig.hw.i2cBus[kChipBus].Attach(PowerChip::kAddress, &chip);
    chip.SetAdc(0x16, kCoreCode);
    // The default board's pins: shutdown 0x204 + 0x20 c, clock 0x214 + 0x20 c
    // (cameras 2 and 3 share clock 0x254).
    pins.Observe([](uint64_t offset, uint32_t value) {
      bool const shutdown = (offset & 0x1F) == 0x04;
      unsigned const camera = static_cast<unsigned>((offset - 0x204) / 0x20);
      char line[48];
      std::snprintf(line, sizeof line, "%s %u <- %x", shutdown ? "shutdown" : "clock", camera, value);
      if (gEvents) gEvents->push_back(line);
    });
    chip.Observe([](uint16_t reg, uint8_t value) {
      char line[32];
      std::snprintf(line, sizeof line, "%04X<-%02X", reg, value);
      if (gEvents) gEvents->push_back(line);
    });
    gEvents = &events;
    gTraces.clear();
  }
  ~CameraPower() override { gEvents = nullptr; }

  // The board configuration with its bus controllers, the supply found on
  // them, then the body.
  void With(std::function<void(CPowerSupplyTolvar&)> body, uint32_t board = 0) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto configurator = std::make_unique<CSystemConfigurator>();
      configurator->SmbChannelInit();
      KS_delay(0, 2);
      CSystemConfigurator::tracePost = [](uint32_t id) { gTraces.push_back(id); };
      CPowerSupply* found = PowerDiscoverSMB("PowerSupplyDrv", nullptr);
      ASSERT_NE(found, nullptr);
      auto* supply = static_cast<CPowerSupplyTolvar*>(found);
      EXPECT_EQ(CPowerSupply::instance, supply);
      supply->BoardIdSet(board);
      events.clear();
      gTraces.clear();
      body(*supply);
      delete supply;
      CSystemConfigurator::tracePost = nullptr;
      EXPECT_EQ(CPowerSupply::instance, nullptr);
    });
  }

  void CameraZeroOrder(uint32_t board, std::vector<std::string> const& order);

  IspRig rig;
  camdev::PinBlock pins;
  PowerChip chip;
  std::vector<std::string> events;
};

TEST_F(CameraPower, DiscoveryFindsTheChipAndInitialisesIt) {
  With([&](CPowerSupplyTolvar& supply) {
    EXPECT_EQ(supply.DriverId(), 0x2462u);
    std::string const& log = yomble::testing::Captured();
    EXPECT_NE(log.find("PowerDiscoverSMB: PowerSupplyDrv, TS:"), std::string::npos);
    EXPECT_EQ(log.find("TESTMODE not enabled"), std::string::npos);  // the model's code is the setting's
    EXPECT_EQ(chip.Get(0x0302), 0x0F);
    EXPECT_EQ(chip.Get(0x091D), 0x1A);
    // Another reset: the bookkeeping back to power-on, initialised again.
    EXPECT_EQ(supply.Reset(), 0);
    EXPECT_EQ(gTraces, (std::vector<uint32_t>{356, 357}));
    EXPECT_EQ(supply.CameraPowerBitEnable(), 0u);
    EXPECT_EQ(supply.GetPowerOnTimeCode(0), CPowerSupply::kOff);
  });
}

TEST_F(CameraPower, WithoutTheChipNoSupplyIsFoundAndTheProbeTakesBackItsErrors) {
  rig.hw.i2cBus[kChipBus].Detach(PowerChip::kAddress);
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto configurator = std::make_unique<CSystemConfigurator>();
    configurator->SmbChannelInit();
    KS_delay(0, 2);
    EXPECT_EQ(PowerDiscoverSMB("PowerSupplyDrv", nullptr), nullptr);
    EXPECT_EQ(CPowerSupply::instance, nullptr);
    EXPECT_NE(yomble::testing::Captured().find("ERROR: Power Supply Driver not found!"), std::string::npos);
    for (unsigned long b = 0; b < 4; ++b) EXPECT_EQ(configurator->SMBInstanceGet(b)->ErrorCount(), 0u) << b;
  });
}

// Camera 0 from all off (0x030A reads 0): the board's order of chip
// writes and pins; again when it is on already (the same order, no
// half-powered switch-off first).
void CameraPower::CameraZeroOrder(uint32_t board, std::vector<std::string> const& order) {
  With(
      [&](CPowerSupplyTolvar& supply) {
        EXPECT_EQ(supply.TurnOnPower(0, ePowerRailSensor), 1);
        EXPECT_EQ(events, order) << board;
        EXPECT_EQ(supply.CameraPowerBitEnable(), 0x21u) << board;
        EXPECT_TRUE(supply.IsPowerOn(0, ePowerRailSensor));
        EXPECT_FALSE(supply.IsPowerOn(0, ePowerRailAll));
        EXPECT_NE(supply.GetPowerOnTimeCode(0), CPowerSupply::kOff);
        EXPECT_EQ(gTraces, (std::vector<uint32_t>{354, 355}));
        events.clear();
        supply.TurnOnDevicePower(0x01);
        supply.WaitHWReady();
        EXPECT_EQ(events, order) << board;
      },
      board);
}

TEST_F(CameraPower, SwitchOnOfCameraZeroOnBoardZero) {
  CameraZeroOrder(0, {"0302<-01", "0309<-01", "030B<-01", "0900<-81", "0304<-01", "0308<-01", "030A<-01",
                      "clock 0 <- 0", "0902<-81", "shutdown 0 <- 1"});
}

TEST_F(CameraPower, SwitchOnOfCameraZeroOnBoard194ReleasesWith0x41AndSetsLevel2800) {
  CameraZeroOrder(194, {"0302<-01", "0309<-01", "2800<-A5", "030B<-01", "0900<-81", "0304<-01", "0308<-01",
                        "030A<-01", "clock 0 <- 0", "0902<-81", "shutdown 0 <- 41"});
}

TEST_F(CameraPower, TheFlashRailAloneWritesNothingAndAFullSwitchOffLeavesBitsFourAndSix) {
  With([&](CPowerSupplyTolvar& supply) {
    EXPECT_EQ(supply.TurnOnPower(0, ePowerRailAll), 1);
    EXPECT_TRUE(supply.IsPowerOn(0, ePowerRailAll));
    EXPECT_EQ(supply.CameraPowerBitEnable(), 0x21u);
    events.clear();
    supply.TurnOnDevicePower(0x40);
    supply.WaitHWReady();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(supply.CameraPowerBitEnable(), 0x61u);
    supply.TurnOnDevicePower(0x7F);
    supply.WaitHWReady();
    EXPECT_EQ(supply.CameraPowerBitEnable(), 0x7Fu);
    supply.TurnOffDevicePower(0x7F);
    supply.WaitHWReady();
    EXPECT_EQ(supply.CameraPowerBitEnable(), 0x50u);
    EXPECT_EQ(supply.GetPowerOnTimeCode(1), CPowerSupply::kOff);
    // Rail 0 alone off: the channel is no longer all on.
    EXPECT_EQ(supply.TurnOnPower(0, ePowerRailAll), 1);
    EXPECT_EQ(supply.TurnOffPower(0, ePowerRailSensor), 1);
    EXPECT_FALSE(supply.IsPowerOn(0, ePowerRailSensor));
    EXPECT_TRUE(supply.IsPowerOn(0, ePowerRailFocus));
    EXPECT_FALSE(supply.IsPowerOn(0, ePowerRailAll));
  });
}

TEST_F(CameraPower, AVirtualChannelWhosePowerWordCarriesTheMarkPowersTheChannelItNames) {
  With([&](CPowerSupplyTolvar& supply) {
    sVirtualChannelConnectivity rows[3] = {};
    rows[1].connectivity.powerChannel = 0x0D1AC003;  // virtual channel 1 is power channel 3
    rows[2].connectivity.powerChannel = 0x0C1AC003;  // one bit of the mark missing: as given
    auto* const keep = CSystemConfigurator::vcList;
    uint64_t const count = CSystemConfigurator::totVCs;
    CSystemConfigurator::vcList = rows;
    CSystemConfigurator::totVCs = 3;
    EXPECT_EQ(supply.TurnOnPower(1, ePowerRailAll), 1);
    supply.WaitHWReady();
    EXPECT_TRUE(supply.IsPowerOn(3, ePowerRailAll));
    EXPECT_FALSE(supply.IsPowerOn(1, ePowerRailSensor));
    EXPECT_EQ(supply.TurnOnPower(2, ePowerRailAll), 1);
    supply.WaitHWReady();
    EXPECT_TRUE(supply.IsPowerOn(2, ePowerRailAll));
    CSystemConfigurator::vcList = keep;
    CSystemConfigurator::totVCs = count;
  });
}

TEST_F(CameraPower, AShortedCoreSupplyLeavesTheTeleCameraOff) {
  chip.Short(0x16, 0x0305);
  With([&](CPowerSupplyTolvar& supply) {
    EXPECT_EQ(supply.TurnOnPower(1, ePowerRailAll), 1);  // the request is done
    EXPECT_FALSE(supply.IsPowerOn(1, ePowerRailSensor));
    EXPECT_FALSE(supply.IsPowerOn(1, ePowerRailAll));
    EXPECT_FALSE(supply.LastSwitchOnOk());
    EXPECT_EQ(gTraces, (std::vector<uint32_t>{354, 355, 355}));  // the abort's, then the request's end
    EXPECT_EQ(supply.CameraPowerBitEnable() & 0x02, 0u);
    std::string const& log = yomble::testing::Captured();
    EXPECT_NE(log.find("TELE Camera DVDD shorted error: LDO10= 0.000000V"), std::string::npos);
    EXPECT_NE(log.find("ERR: PowerSupplyDrv: camera 1 not switched on (core supply shorted"), std::string::npos);
    EXPECT_EQ(chip.Get(0x0305), 0x00);  // switched off again
    EXPECT_EQ(pins.Pin(0x224), 0u);  // held in shutdown
    EXPECT_EQ(supply.GetPowerOnTimeCode(1), CPowerSupply::kOff);
    // The wide camera still comes up.
    EXPECT_EQ(supply.TurnOnPower(0, ePowerRailAll), 1);
    EXPECT_TRUE(supply.IsPowerOn(0, ePowerRailAll));
  });
}

TEST_F(CameraPower, ACameraBusHeldLowAfterTheTeleSwitchOnLeavesItOff) {
  With([&](CPowerSupplyTolvar& supply) {
    rig.hw.i2c[0]->HoldScl(true);
    EXPECT_EQ(supply.TurnOnPower(1, ePowerRailSensor), 1);
    EXPECT_FALSE(supply.IsPowerOn(1, ePowerRailSensor));
    EXPECT_NE(yomble::testing::Captured().find("SMB1 SCL BUS TIMEOUT!"), std::string::npos);
    rig.hw.i2c[0]->HoldScl(false);
    EXPECT_EQ(supply.TurnOnPower(1, ePowerRailSensor), 1);
    EXPECT_TRUE(supply.IsPowerOn(1, ePowerRailSensor));
  });
}

TEST_F(CameraPower, RailsConvertToDeviceBitsAndTokensToRailLines) {
  With([&](CPowerSupplyTolvar& supply) {
    struct Case {
      uint64_t channel;
      uint32_t rail, bits;
    } const cases[] = {{0, 2, 0x21}, {0, 5, 0x21}, {1, 3, 0x20}, {2, 3, 0x04}, {3, 2, 0x18}, {3, 3, 0x10},
                       {1, 4, 0x40}, {2, 6, 0},    {4, 0, 0}};
    for (auto const& c : cases)
      EXPECT_EQ(supply.ConvertPowerRailBitfields(c.channel, c.rail), c.bits) << c.channel << "/" << c.rail;
    sPowerRailInfo info;
    for (uint16_t& l : info.lines) l = 99;
    sPowerRailDescr const d[] = {{0xAA550003, 17}, {0xAA550001, 5}, {0xAA550077, 3}, {0xAA55FFFF, 0}};
    supply.PowerRailMapping(d, &info);
    EXPECT_EQ(info.lines[0], 17);
    EXPECT_EQ(info.lines[8], 5);
    EXPECT_EQ(info.lines[1], 99);
    EXPECT_NE(yomble::testing::Captured().find("Unsupported power rail token aa550077"), std::string::npos);
    EXPECT_EQ(supply.ManualConversionRead(0x16, 0), kCoreCode);
    chip.SetAdc(0x20, 0xCCC);
    EXPECT_EQ(supply.ManualConversionRead(0x20, 0), 0xCCCu);
  });
}

TEST_F(CameraPower, ScriptsRunTheirCountOrToTheirEndAndSkipUnknownCommands) {
  With([&](CPowerSupplyTolvar& supply) {
    sConfigScript const script[] = {{0x0304, 0x01, 0}, {0x0305, 0x01, 1}, {0, 0x41, 18}, {0x0306, 0x01, 5},
                                    {0, 0, 19},        {0, 0, 255},       {0x0307, 0x01, 0}};
    supply.sendScript(2, script);  // two entries, no end marker needed
    EXPECT_EQ(events, (std::vector<std::string>{"0304<-01", "0305<-01"}));
    events.clear();
    supply.sendScript(0xFFFF, script);
    EXPECT_EQ(events, (std::vector<std::string>{"0304<-01", "0305<-01", "shutdown 0 <- 41", "clock 0 <- 0"}));
    EXPECT_NE(yomble::testing::Captured().find("Tolvar: unknown script cmd 5\n"), std::string::npos);
    EXPECT_EQ(chip.Get(0x0307), 0);  // past the end marker
    // WaitHWReady returns after the requests posted before it, waiting or not.
    events.clear();
    supply.TurnOnDevicePower(0x04);
    supply.TurnOffDevicePower(0x04);
    supply.WaitHWReady();
    EXPECT_EQ(events.back(), "030B<-00");  // none of cameras 0, 1 and bit 4 on
    EXPECT_EQ(supply.CameraPowerBitEnable(), 0u);
  });
}

TEST_F(CameraPower, RequestsOutsideTheirRangesAreRefusedAndNothingSwitches) {
  With([&](CPowerSupplyTolvar& supply) {
    struct Case {
      uint64_t channel;
      uint32_t rail;
    } const bad[] = {{4, 0}, {0, 6}, {0xFFFFFFFF, 5}, {1, 0xFFFFFFFF}};
    for (auto const& c : bad) {
      EXPECT_EQ(supply.TurnOnPower(c.channel, c.rail), 0);
      EXPECT_EQ(supply.TurnOffPower(c.channel, c.rail), 0);
      EXPECT_FALSE(supply.IsPowerOn(c.channel, c.rail));
      EXPECT_EQ(supply.RegisterDevice(nullptr, c.channel, c.rail), 0);
    }
    EXPECT_EQ(supply.RegisterDevice(nullptr, 3, 4), 1);
    EXPECT_EQ(supply.RegisterDevice(nullptr, 3, 5), 0);
    EXPECT_EQ(supply.GetPowerOnTimeCode(32), CPowerSupply::kOff);
    supply.WaitHWReady();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(supply.CameraPowerBitEnable(), 0u);
    EXPECT_NE(yomble::testing::Captured().find("ERR: PowerSupplyDrv: TurnOnPower channel 4 rail 0"),
              std::string::npos);
  });
}

}  // namespace

// The pin-only supply: cameras 0, 2 and 3 by their pins, the flash rail
// and the shared rail switch nothing, a switch-on waits 6 ticks after the
// pins, a reset brings up 0x1C.
TEST_F(CameraPower, ThePinOnlySupplyDrivesTheCamerasPins) {
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto configurator = std::make_unique<CSystemConfigurator>();
    EXPECT_EQ(CPowerSupplyAlt::IsAttached(nullptr, "PowerSupplyDrv", nullptr), nullptr);  // board 0
    auto* supply = new CPowerSupplyAlt("PowerSupplyDrv", nullptr);
    supply->WaitTaskReady();
    uint64_t t0 = KS_inqtime();
    // Once the task runs, a later wait passes at once.
    supply->WaitTaskReady();
    EXPECT_EQ(KS_inqtime(), t0);
    supply->TurnOnDevicePower(0x40);
    supply->WaitHWReady();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(KS_inqtime(), t0);
    supply->TurnOnDevicePower(0x20);
    supply->WaitHWReady();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(supply->CameraPowerBitEnable(), 0x20u);
    EXPECT_EQ(KS_inqtime(), t0);
    EXPECT_EQ(supply->TurnOnPower(0, ePowerRailAll), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"clock 0 <- 0", "shutdown 0 <- 41"}));
    EXPECT_GE(KS_inqtime() - t0, 6u);
    EXPECT_TRUE(supply->IsPowerOn(0, ePowerRailAll));
    events.clear();
    EXPECT_EQ(supply->TurnOffPower(0, ePowerRailAll), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"shutdown 0 <- 0", "clock 0 <- 1"}));
    EXPECT_EQ(supply->Reset(), 0);
    EXPECT_EQ(supply->CameraPowerBitEnable(), 0x1Cu);
    EXPECT_NE(supply->GetPowerOnTimeCode(2), CPowerSupply::kOff);
    EXPECT_NE(supply->GetPowerOnTimeCode(4), CPowerSupply::kOff);
    EXPECT_EQ(supply->GetPowerOnTimeCode(0), CPowerSupply::kOff);
    delete supply;
  });
}

// A task that stalls in a switch-on (a chip holding its bus): each waiting
// request answers after 10 s with a failure and its line, its client
// semaphore kept until the late answer comes, so that the late answer
// does not answer a later request; with all eight semaphores owed the
// next request is refused at once; once the task runs again the next
// request is carried out.
TEST_F(CameraPower, ARequestTheTaskDoesNotCarryOutFailsAfterItsBound) {
  struct Stalling : CPowerSupplyAlt {
    using CPowerSupplyAlt::CPowerSupplyAlt;
    int CmdTurnOnDevicePower(uint32_t bitfield) override {
      while (hold) KS_delay(0, 1);
      return CPowerSupplyAlt::CmdTurnOnDevicePower(bitfield);
    }
    std::atomic<bool> hold{true};
  };
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto configurator = std::make_unique<CSystemConfigurator>();
    auto* supply = new Stalling("PowerSupplyDrv", nullptr);
    supply->WaitTaskReady();
    uint64_t t0 = KS_inqtime();
    EXPECT_EQ(supply->TurnOnPower(0, ePowerRailAll), 0);
    EXPECT_EQ(KS_inqtime() - t0, 10000u);
    EXPECT_NE(yomble::testing::Captured().find("ERR: PowerSupplyDrv: request 3 not done in 10000 ms\n"),
              std::string::npos);
    EXPECT_EQ(supply->WaitHWReady(), -1);
    EXPECT_EQ(supply->Reset(), -1);
    EXPECT_EQ(supply->TurnOffPower(2, ePowerRailAll), 0);
    EXPECT_FALSE(supply->IsPowerOn(0, ePowerRailAll));
    events.clear();
    supply->hold = false;
    EXPECT_EQ(supply->TurnOnPower(2, ePowerRailAll), 1);
    EXPECT_TRUE(supply->IsPowerOn(2, ePowerRailAll)) << "answered by its own request";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "clock 0 <- 0") << "the late requests ran first";
    EXPECT_EQ(events.back(), "shutdown 2 <- 41");

    // Stalled again: the late answers were taken, so eight requests wait
    // their 10 s each, and the ninth is refused at once.
    supply->hold = true;
    EXPECT_EQ(supply->TurnOnPower(3, ePowerRailAll), 0);
    for (int k = 1; k < 8; ++k) {
      t0 = KS_inqtime();
      EXPECT_EQ(supply->WaitHWReady(), -1) << k;
      EXPECT_EQ(KS_inqtime() - t0, 10000u) << k;
    }
    t0 = KS_inqtime();
    EXPECT_EQ(supply->WaitHWReady(), -1);
    EXPECT_EQ(KS_inqtime(), t0);
    EXPECT_NE(yomble::testing::Captured().find("ERR: PowerSupplyDrv: all 8 client semaphores wait, request 0 refused\n"),
              std::string::npos);
    supply->hold = false;
    KS_delay(0, 20);  // the task answers the eight late
    EXPECT_EQ(supply->WaitHWReady(), 0);
    EXPECT_TRUE(supply->IsPowerOn(3, ePowerRailAll));
    delete supply;
  });
}

// A supply whose task never started: the wait for it, a waiting request
// and a request that finds the pipe full answer after 10 s, each with its
// line.
TEST_F(CameraPower, ASupplyWhoseTaskDidNotStartAnswersAfterItsBound) {
  struct NoTask : CPowerSupply {
    NoTask() : CPowerSupply("PowerSupplyDrv", nullptr, 0) {}
    int Standby(bool) override { return 0; }
    uint32_t ConvertPowerRailBitfields(uint64_t, uint32_t) const override { return 0; }
    void CmdTurnOffDevicePower(uint32_t) override {}
  };
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    NoTask supply;
    uint64_t const t0 = KS_inqtime();
    supply.WaitTaskReady();
    EXPECT_EQ(KS_inqtime() - t0, 10000u);
    EXPECT_NE(yomble::testing::Captured().find("ERR: PowerSupplyDrv: the task did not start in 10000 ms\n"),
              std::string::npos);
    EXPECT_EQ(supply.Init(), -1);
    EXPECT_EQ(KS_inqtime() - t0, 20000u);
    EXPECT_NE(yomble::testing::Captured().find("ERR: PowerSupplyDrv: request 1 not done in 10000 ms\n"),
              std::string::npos);
    // The pipe holds eight requests: the ninth waits 10 s for room.
    for (int k = 1; k < 8; ++k) EXPECT_EQ(supply.TurnOnAllRail(), 0) << k;
    EXPECT_EQ(KS_inqtime() - t0, 20000u);
    EXPECT_EQ(supply.TurnOnAllRail(), -1);
    EXPECT_EQ(KS_inqtime() - t0, 30000u);
    EXPECT_NE(yomble::testing::Captured().find("ERR: PowerSupplyDrv: request 7 not queued in 10000 ms\n"),
              std::string::npos);
  });
}

TEST_F(CameraPower, DeletingTheSupplySwitchesTheChipsOutputsOff) {
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto configurator = std::make_unique<CSystemConfigurator>();
    configurator->SmbChannelInit();
    KS_delay(0, 2);
    CPowerSupply* supply = PowerDiscoverSMB("PowerSupplyDrv", nullptr);
    ASSERT_NE(supply, nullptr);
    supply->TurnOnPower(0, ePowerRailAll);
    events.clear();
    delete supply;
    EXPECT_EQ(CPowerSupply::instance, nullptr);
    ASSERT_EQ(events.size(), 4u + 18u);
    EXPECT_EQ(events[0], "shutdown 0 <- 0");
    EXPECT_EQ(events[4], "0900<-80");
    EXPECT_EQ(events.back(), "0302<-00");
    EXPECT_NE(yomble::testing::Captured().find("deinit: TS:"), std::string::npos);
  });
}

TEST(CameraPowerVariants, TheModeComesFromTheStrapAndTheBootArguments) {
  struct Case {
    bool strap;
    uint32_t a13, a12, a0, mode;
  } const cases[] = {
      {false, 2, 0, 0x80000000u, 2}, {true, 2, 1, 0, 2},      {false, 0, 5, 0, 0}, {true, 0, 5, 0, 1},
      {false, 1, 5, 0, 1},           {false, 0, 0, 0, 1},      {false, 0, 1, 0x40000000u, 0},
      {false, 0, 2, 0x40000000u, 1}, {false, 0, 5, 0x80000000u, 1},
  };
  for (auto const& c : cases)
    EXPECT_EQ(CPowerSupplyTolvarVariant::Mode(c.strap, c.a13, c.a12, c.a0), c.mode)
        << c.strap << " " << c.a13 << " " << c.a12 << " " << std::hex << c.a0;
}

// A variant made directly on the chip's bus (the board's own probe makes
// it from the environment's board id).
template <typename Variant>
void WithVariant(IspRig& rig, uint32_t mode, std::function<void(Variant&)> body) {
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto configurator = std::make_unique<CSystemConfigurator>();
    configurator->SmbChannelInit();
    KS_delay(0, 2);
    auto* supply = new Variant("PowerSupplyDrv", nullptr, configurator->SMBInstanceGet(kChipBus));
    supply->Init();
    supply->ModeSet(mode);
    if (gEvents) gEvents->clear();
    body(*supply);
    delete supply;
  });
}

TEST_F(CameraPower, KembloInModeZeroBringsUpCamerasZeroAndOneByItsScripts) {
  WithVariant<CPowerSupplyTolvarKemblo>(rig, 0, [&](CPowerSupplyTolvarKemblo& supply) {
    EXPECT_NE(yomble::testing::Captured().find("Wobrey: 0 0 0 0"), std::string::npos);
    uint64_t const t0 = KS_inqtime();
    gTraces.clear();
    CSystemConfigurator::tracePost = [](uint32_t id) { gTraces.push_back(id); };
    supply.TurnOnDevicePower(0x23);
    supply.WaitHWReady();
    CSystemConfigurator::tracePost = nullptr;
    EXPECT_EQ(gTraces, (std::vector<uint32_t>{354, 355}));
    EXPECT_EQ(events, (std::vector<std::string>{"0302<-01", "030B<-01", "0900<-81", "0304<-01", "0305<-01",
                                                "030A<-01", "clock 0 <- 0", "shutdown 0 <- 41", "030C<-01",
                                                "0308<-01", "0307<-01", "clock 1 <- 0", "shutdown 1 <- 41"}));
    EXPECT_GE(KS_inqtime() - t0, 4u + 5u);  // the scripts' waits, then 5 ms
    EXPECT_EQ(supply.CameraPowerBitEnable(), 0x23u);
    EXPECT_NE(supply.GetPowerOnTimeCode(0), CPowerSupply::kOff);
    EXPECT_EQ(supply.GetPowerOnTimeCode(1), CPowerSupply::kOff);  // not kept on these boards
    events.clear();
    EXPECT_EQ(supply.MiscOutputSet(ePowerOutputSensor, 0, 1, 1), 1);
    EXPECT_EQ(supply.MiscOutputSet(ePowerOutputSensor, 0, 0, 1), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"2B00<-9D", "2B00<-64"}));
    // Off again: camera 1's script of mode 0, then the shared rails.
    events.clear();
    supply.TurnOffDevicePower(0x23);
    supply.WaitHWReady();
    EXPECT_EQ(supply.CameraPowerBitEnable(), 0u);
    EXPECT_EQ(events.back(), "030B<-00");
  });
}

TEST_F(CameraPower, RibbelLeavesTheTeleCameraAloneAndTheSharedRailDoesNotWait) {
  WithVariant<CPowerSupplyTolvarRibbel>(rig, 1, [&](CPowerSupplyTolvarRibbel& supply) {
    uint64_t t0 = KS_inqtime();
    gTraces.clear();
    CSystemConfigurator::tracePost = [](uint32_t id) { gTraces.push_back(id); };
    supply.TurnOnDevicePower(0x02);
    supply.WaitHWReady();
    CSystemConfigurator::tracePost = nullptr;
    EXPECT_EQ(gTraces, (std::vector<uint32_t>{354, 355}));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(supply.CameraPowerBitEnable(), 0x02u);
    EXPECT_GE(KS_inqtime() - t0, 5u);
    t0 = KS_inqtime();
    supply.TurnOnDevicePower(0x20);
    supply.WaitHWReady();
    EXPECT_EQ(events, (std::vector<std::string>{"0900<-81"}));
    EXPECT_EQ(KS_inqtime(), t0);
    events.clear();
    EXPECT_EQ(supply.MiscOutputSet(ePowerOutputSensor, 0, 1, 1), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"2200<-89"}));
  });
}

TEST_F(CameraPower, TheBaseSupplysSensorOutputLevel) {
  With([&](CPowerSupplyTolvar& supply) {
    EXPECT_EQ(supply.MiscOutputSet(ePowerOutputSensor, 0, 1, 1), 0);
    EXPECT_EQ(supply.MiscOutputSet(ePowerOutputLensDriver, 0, 0x1A5, 0), 1);
    EXPECT_EQ(supply.MiscOutputSet(static_cast<ePowerOutputSrc>(9), 0, 1, 1), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"2B00<-9B", "1901<-A5"}));
  });
}

// The probe makes the supply of the environment's board: the Kemblo
// variant on boards 194 and 195 (its "Wobrey" line), the Ribbel variant on
// board 196 with the boot arguments in its line, the base elsewhere.
TEST_F(CameraPower, TheProbeMakesTheBoardsVariant) {
  isp::RegisterBlock boardPins("board pins", 0x22BAA8000ull, 0x4000);  // the variant boards' pin block
  rig.bus.Attach(boardPins.base(), boardPins);
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    struct Case {
      uint32_t board;
      char const* line;
    } const cases[] = {{0, nullptr}, {194, "Wobrey: 0 2 0 0\n"}, {195, "Wobrey: 0 2 0 0\n"}, {196, "Ribbel: 0 2 0 0\n"}};
    for (auto const& c : cases) {
      auto env = std::make_unique<BoardEnv>(c.board, std::vector<std::pair<unsigned, uint32_t>>{{13, 2}});
      auto configurator = std::make_unique<CSystemConfigurator>();
      configurator->SmbChannelInit();
      KS_delay(0, 2);
      size_t const mark = yomble::testing::Captured().size();
      CPowerSupply* found = PowerDiscoverSMB("PowerSupplyDrv", nullptr);
      ASSERT_NE(found, nullptr) << c.board;
      std::string const log = yomble::testing::Captured().substr(mark);
      if (c.line) {
        EXPECT_NE(log.find(c.line), std::string::npos) << c.board << log;
        EXPECT_EQ(static_cast<CPowerSupplyTolvarVariant*>(found)->ModeGet(), 2u) << c.board;
      } else {
        EXPECT_EQ(log.find("Wobrey:"), std::string::npos) << log;
        EXPECT_EQ(log.find("Ribbel:"), std::string::npos) << log;
      }
      delete found;
    }
  });
}

// The base sequences' board differences: board 196 leaves camera 1's
// enables 0x0307 and 0x030C alone and switches nothing off; boards 164,
// 194 and 195 enable 0x0902 with camera 1 (and, with 196, set level
// 0x2800); boards 194 and 195 leave 0x0308 on when camera 0 goes off.
TEST_F(CameraPower, TheBaseSequencesFollowTheBoard) {
  With([&](CPowerSupplyTolvar& supply) {
    auto has = [&](char const* e) { return std::find(events.begin(), events.end(), e) != events.end(); };
    supply.BoardIdSet(196);
    supply.TurnOnDevicePower(0x02);
    supply.WaitHWReady();
    EXPECT_TRUE(has("0305<-01"));
    EXPECT_FALSE(has("0307<-01"));
    EXPECT_FALSE(has("030C<-01"));
    EXPECT_TRUE(has("2800<-A5"));  // the level is of board 196 too
    events.clear();
    supply.TurnOffDevicePower(0x02);
    supply.WaitHWReady();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(supply.CameraPowerBitEnable() & 0x02, 0x02u);
    EXPECT_EQ(supply.Reset(), 0);
    supply.BoardIdSet(164);
    events.clear();
    supply.TurnOnDevicePower(0x02);
    supply.WaitHWReady();
    EXPECT_TRUE(has("2800<-A5"));
    EXPECT_TRUE(has("0902<-81"));
    EXPECT_TRUE(has("0307<-01"));
    EXPECT_EQ(supply.Reset(), 0);
    supply.BoardIdSet(194);
    supply.TurnOnDevicePower(0x01);
    supply.WaitHWReady();
    events.clear();
    supply.TurnOffDevicePower(0x01);
    supply.WaitHWReady();
    EXPECT_EQ(events, (std::vector<std::string>{"shutdown 0 <- 0", "clock 0 <- 1", "0902<-80", "0304<-00",
                                                "030A<-00", "0900<-80", "030E<-00", "0302<-00", "0309<-00",
                                                "030B<-00"}));
  });
}

// The chip supply's driver state: ready (2) once initialised, 1 once its
// outputs were switched off.
TEST_F(CameraPower, TheDriverStateIsReadyAfterInitialisationAndOneAfterTheSwitchOff) {
  struct Probe : CPowerSupplyTolvar {
    using CPowerSupplyTolvar::CPowerSupplyTolvar;
    using CPowerSupplyTolvar::deinit;
  };
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto configurator = std::make_unique<CSystemConfigurator>();
    configurator->SmbChannelInit();
    KS_delay(0, 2);
    auto* supply = new Probe("PowerSupplyDrv", nullptr, configurator->SMBInstanceGet(kChipBus));
    EXPECT_EQ(supply->DriverState(), 0u);
    supply->Init();
    EXPECT_EQ(supply->DriverState(), 2u);
    supply->deinit();
    EXPECT_EQ(supply->DriverState(), 1u);
    EXPECT_EQ(supply->Reset(), 0);
    EXPECT_EQ(supply->DriverState(), 2u);
    delete supply;
  });
}

// A camera whose enable register reads non-zero while the supply thinks it
// off was left half-powered: its full switch-off runs before the switch-on.
TEST_F(CameraPower, AHalfPoweredWideCameraIsCycledOffBeforeItsSwitchOn) {
  With([&](CPowerSupplyTolvar& supply) {
    chip.Set(0x030A, 1);
    EXPECT_EQ(supply.TurnOnPower(0, ePowerRailSensor), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"0302<-01", "0309<-01", "030B<-01", "0900<-81", "0902<-80",
                                                "shutdown 0 <- 0", "clock 0 <- 1", "0304<-00", "0308<-00",
                                                "030A<-00", "0304<-01", "0308<-01", "030A<-01", "clock 0 <- 0",
                                                "0902<-81", "shutdown 0 <- 1"}));
    EXPECT_NE(yomble::testing::Captured().find(
                  " WIDE power sb off: enabling clock cycling, bitfield: 0x1\n"),
              std::string::npos);
    EXPECT_EQ(supply.CameraPowerBitEnable(), 0x21u);
  });
}

// Board 164 keeps camera 2 powered through a switch-off.
TEST_F(CameraPower, OnBoard164CameraTwoStaysPoweredThroughItsSwitchOff) {
  With(
      [&](CPowerSupplyTolvar& supply) {
        supply.TurnOnDevicePower(0x14);
        supply.WaitHWReady();
        events.clear();
        uint64_t const t0 = KS_inqtime();
        supply.TurnOffDevicePower(0x04);
        supply.WaitHWReady();
        EXPECT_TRUE(events.empty());
        EXPECT_GE(KS_inqtime() - t0, 2u);
        EXPECT_EQ(supply.CameraPowerBitEnable(), 0x14u);
      },
      164);
}

// Camera 3's switch-off leaves the shared clock 2 running while camera 2
// is on.
TEST_F(CameraPower, CameraThreesSwitchOffLeavesTheSharedClockToCameraTwo) {
  With(
      [&](CPowerSupplyTolvar& supply) {
        supply.TurnOnDevicePower(0x0C);
        supply.WaitHWReady();
        // Camera 3 is switched on this board: its level and output.
        EXPECT_NE(std::find(events.begin(), events.end(), "2300<-6C"), events.end());
        EXPECT_NE(std::find(events.begin(), events.end(), "0908<-81"), events.end());
        events.clear();
        supply.TurnOffDevicePower(0x08);
        supply.WaitHWReady();
        EXPECT_EQ(events, (std::vector<std::string>{"shutdown 3 <- 0", "0908<-80", "0305<-00", "0307<-00",
                                                    "030B<-00"}));
        EXPECT_EQ(supply.CameraPowerBitEnable(), 0x04u);
      },
      162);
}

// The measurement dump: a request whose first word is all ones prints
// every regulator's voltage and current, then the shutdown pins; any
// other request prints nothing.
TEST_F(CameraPower, TheMeasurementDumpPrintsEveryRegulatorInItsOrder) {
  chip.SetAdc(0x13, 5);     // LDO_04: 5 x 178 uA
  chip.SetAdc(0x12, 2000);  // divided range: 2000 / 4095 / 0.705 x 5 V
  chip.SetAdc(0x17, 2);     // LDO_10: 2 x 749 uA
  With([&](CPowerSupplyTolvar& supply) {
    uint32_t request[4] = {0, 0, 0, 0};
    size_t mark = yomble::testing::Captured().size();
    EXPECT_EQ(supply.MeasurementsReadGet(request), 0);
    EXPECT_EQ(supply.MeasurementsReadGet(nullptr), 0);
    EXPECT_EQ(yomble::testing::Captured().size(), mark);
    request[0] = 0xFFFFFFFFu;
    EXPECT_EQ(supply.MeasurementsReadGet(request), 1);
    std::string const log = yomble::testing::Captured().substr(mark);
    size_t const head = log.find("TOLVAR MEASUREMENTS: \n");
    size_t const ldo4 = log.find("LDO_04:  \t3.464 V,  \t890 uA\n");
    size_t const ldo9 = log.find("LDO_09:  \t0.000 V,  \t0 uA\n");
    size_t const ldo10 = log.find("LDO_10:  \t1.050 V,  \t1.498 mA\n");
    size_t const ldo22 = log.find("LDO_22:  \t");
    size_t const pins = log.find("MeasurementsReadGet: TS: ");
    ASSERT_NE(head, std::string::npos) << log;
    ASSERT_NE(ldo4, std::string::npos) << log;
    ASSERT_NE(ldo9, std::string::npos) << log;
    ASSERT_NE(ldo10, std::string::npos) << log;
    ASSERT_NE(ldo22, std::string::npos) << log;
    ASSERT_NE(pins, std::string::npos) << log;
    EXPECT_LT(head, ldo4);
    EXPECT_LT(ldo4, ldo9);
    EXPECT_LT(ldo9, ldo10);
    EXPECT_LT(ldo10, ldo22);
    EXPECT_LT(ldo22, pins);
    for (char const* n : {"LDO_15", "LDO_17", "LDO_18", "LDO_19", "LDO_20", "LDO_21"})
      EXPECT_NE(log.find(n), std::string::npos) << n;
    EXPECT_NE(log.find(",CAM1_SD="), std::string::npos);
  });
}

namespace {

// The supply makes the chip's GPIO driver ("GPIODrvTolvar", the driver
// instance while the supply lives) and prints the Ostrel dump with it (the
// supplies' converter channels); the board variants read the DVDD enable
// (the chip's line 2) through it.
TEST_F(CameraPower, TheSupplyMakesTheChipsGpioDriverAndDumpsTheOstrelPins) {
  With([&](CPowerSupplyTolvar& supply) {
    EXPECT_EQ(CGPIODriverTolvar::Instance(), &supply.GpioDriver());
    EXPECT_STREQ(supply.GpioDriver().Name(), "GPIODrvTolvar");
    EXPECT_NE(yomble::testing::Captured().find("GPIODrvTolvar: 26\n"), std::string::npos);
    size_t const mark = yomble::testing::Captured().size();
    events.clear();
    EXPECT_EQ(supply.SpecialFn(2780, 0, 0, 0), 0u);
    EXPECT_EQ(ConverterChannels(events), (std::vector<std::string>{"4000<-0A", "4000<-16", "4000<-17", "4000<-1A",
                                                                   "4000<-1B"}));
    std::string const log = yomble::testing::Captured().substr(mark);
    EXPECT_NE(log.find("PowerSupplyDrv OSTREL DVDD AVDD:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("   OSTREL_SHUTDOWN="), std::string::npos) << log;
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
    // Another operation prints nothing.
    size_t const after = yomble::testing::Captured().size();
    EXPECT_EQ(supply.SpecialFn(2781, 0, 0, 0), 0u);
    EXPECT_EQ(yomble::testing::Captured().size(), after);
  });
  EXPECT_EQ(CGPIODriverTolvar::Instance(), nullptr);
}

TEST_F(CameraPower, TheVariantsDumpReadsTheDvddEnableThroughTheGpioDriver) {
  chip.Set(0x904, 1);
  WithVariant<CPowerSupplyTolvarKemblo>(rig, 0, [&](CPowerSupplyTolvarKemblo& supply) {
    size_t const mark = yomble::testing::Captured().size();
    events.clear();
    EXPECT_EQ(supply.SpecialFn(2780, 0, 0, 0), 0u);
    EXPECT_EQ(ConverterChannels(events), (std::vector<std::string>{"4000<-0A", "4000<-1E", "4000<-1F"}));
    std::string const log = yomble::testing::Captured().substr(mark);
    EXPECT_NE(log.find("PowerSupplyDrv OSTREL AVDD:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("   DVDD_EN=1 OSTREL_SHUTDOWN="), std::string::npos) << log;
  });
}

// On the two-driver boards the board's GPIO map takes the supply chip's
// driver as its second driver, borrowed: a line of it reaches the chip,
// and the map's tear-down after the supply has gone leaves it alone.
TEST_F(CameraPower, TheWobreyMapBorrowsTheSupplyChipsDriver) {
  struct Board : CEnvironment {
    explicit Board(uint32_t id) : CEnvironment("Env", false, 1, 0, nullptr, false) { boardId = id; }
  };
  With([&](CPowerSupplyTolvar& supply) {
    Board board(194);
    CSystemConfigurator* c = CSystemConfigurator::instance;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GeneralGpioInit(), 0);
    EXPECT_EQ(c->Gpio().driver[1], &supply.GpioDriver());
    EXPECT_EQ(c->Gpio().driver[0], CGPIODriverISP::Instance());
    EXPECT_EQ(c->Gpio().borrowed, 1u << 1);
    // Line 9: the chip's line 12 (register 0x303).
    c->GpioSet(9, true);
    EXPECT_EQ(chip.Get(0x0303) & 1, 1);
    c->GpioSet(9, false);
    EXPECT_EQ(chip.Get(0x0303) & 1, 0);
  });
  // The supply is gone; the configurator went after it with the map.
  EXPECT_EQ(CGPIODriverTolvar::Instance(), nullptr);
  EXPECT_EQ(CGPIODriverISP::Instance(), nullptr);
}

}  // namespace
