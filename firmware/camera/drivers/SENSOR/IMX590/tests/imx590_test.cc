// The IMX590 driver on the time-of-flight sensor model: the probe, the
// revision and banner, the configuration table and its stream sizes, the
// caches read back from the sensor and made stale at power-on, the default
// banks, streaming in both sync modes, the software frame trigger on one
// of the ISP's four timers on virtual time (and without a free one), the
// trigger's retry bound, temperature and pause.
#include <cstring>
#include <string>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/isp_timer.h"
#include "camera/sensor_power.h"
#include "camera/system_utilities.h"
#include "imx590_rig.h"
#include "yomble/rtxc/pools.h"

namespace {

using camera::fakes::Recorder;
using camera::testing::ValidBank;

class Imx590 : public camera::testing::Imx590Rig {
 protected:
  Imx590() { Recorder::Instance().Reset(); }
  ~Imx590() override {
    CImageSensorIMX590::sTimerGet = nullptr;
    CImageSensorIMX590::sTimerReturn = nullptr;
    Recorder::Instance().Reset();
  }
};

// The ISP's four timers, lent one at a time.
struct Timers {
  CISPTimer* timer[4] = {};
  bool lent[4] = {};
  int returned = 0;
  static Timers* current;
  Timers() {
    for (int k = 0; k < 4; ++k)
      timer[k] = new CISPTimerWendo("ISPTimer", nullptr, CISPTimer::kBase + k * CISPTimer::kStride,
                                    CISPTimer::kFirstLine + k, 24000000);
    current = this;
    CImageSensorIMX590::sTimerGet = [] () -> CISPTimer* {
      for (int k = 0; k < 4; ++k)
        if (!current->lent[k]) {
          current->lent[k] = true;
          return current->timer[k];
        }
      return nullptr;
    };
    CImageSensorIMX590::sTimerReturn = [](CISPTimer* t) {
      for (int k = 0; k < 4; ++k)
        if (current->timer[k] == t) current->lent[k] = false;
      ++current->returned;
    };
  }
  ~Timers() {
    for (CISPTimer* t : timer) delete t;
    current = nullptr;
  }
};
Timers* Timers::current = nullptr;

std::vector<uint8_t> ModuleImage(uint32_t size = 0x4000) {
  std::vector<uint8_t> image(size, 0xFF);
  image[0] = 0x08;
  image[4] = 0x10;  // the first layout
  return image;
}

TEST_F(Imx590, ProbeIdentityAndRevision) {
  Session([&](CSMBusController* smb) {
    // A module naming another chip: nothing on the bus.
    std::vector<uint8_t> raw(64);
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    module->sensorId = 0x303;
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(CImageSensorIMX590::IsAttached(smb, "ICSensor", nullptr, module, 0, 0), nullptr);
    EXPECT_EQ(TransferCount(), 0u);
    // Another identity.
    sensor.Set(0x0001, 0x91);
    yomble::testing::Clear();
    EXPECT_EQ(CImageSensorIMX590::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_TRUE(Logged("IMX590: UNRECOGNIZED DID 0591"));
    sensor.Set(0x0001, 0x90);
    struct Case {
      uint8_t code;
      uint32_t revision;
      char const* name;
    } const cases[] = {{1, 0, "ES1"}, {2, 1, "ES2"}, {3, 2, "ES2.1"}, {0x0B, 2, "ES2.1"}, {0, 1, "--"}, {0x0C, 1, "--"}};
    for (Case const& c : cases) {
      sensor.Set(0x0008, c.code);
      yomble::testing::Clear();
      module->sensorId = 0x590;
      CImageSensor* s = CImageSensorIMX590::IsAttached(smb, "ICSensor", nullptr, module, 0, 3);
      ASSERT_NE(s, nullptr);
      auto* chip = static_cast<CImageSensorIMX590*>(s);
      EXPECT_EQ(chip->ChipRevisionGet(), c.revision) << c.name;
      EXPECT_EQ(chip->SensorChannelGet(), 3u);
      EXPECT_TRUE(Logged((std::string("IMX590: ") + c.name + " ICSensor 640 480 83.508").c_str())) << c.name;
      // A code the table does not know is logged and driven as ES2.
      std::string const unknown = "IMX590: Unrecognized chip revision: " + std::to_string(c.code & 7);
      EXPECT_EQ(Logged(unknown.c_str()), std::string(c.name) == "--") << int{c.code};
      delete s;
    }
  });
}

TEST_F(Imx590, TheFrameSyncTasksResourcesComeAndGoWithTheDriver) {
  Session([&](CSMBusController* smb) {
    ASSERT_NE(CSignalPool::instance, nullptr);
    unsigned long const signals = CSignalPool::instance->Free();
    CImageSensor* s = CImageSensorIMX590::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CSignalPool::instance->Free(), signals - 1);
    delete s;
    EXPECT_EQ(CSignalPool::instance->Free(), signals);
  });
}

TEST_F(Imx590, ConfigurationsAndTheirStreams) {
  With([&](CImageSensorIMX590& chip) {
    EXPECT_EQ(chip.ConfigSet(13), 0u);
    EXPECT_EQ(chip.ConfigIndexGet(), 13);
    EXPECT_EQ(chip.StreamInfoGet(0)[1].size, 126208u);
    EXPECT_EQ(chip.StreamInfoGet(0)[1].enabled, 1);
    EXPECT_EQ(chip.StreamInfoGet(0)[0].enabled, 0);
    EXPECT_EQ(chip.ConfigGet(13)->registerRow, 12u);
    EXPECT_EQ(chip.ConfigGet(13)->width, 1728);
    EXPECT_EQ(chip.ConfigSet(11), 0u);
    EXPECT_EQ(chip.StreamInfoGet(0)[1].size, 63088u);
    EXPECT_NEAR(chip.LineTimeGet(), 306.37f, 0.01f);
    EXPECT_EQ(chip.FrameRateSet(1), 0x7800u);
    EXPECT_EQ(chip.FrameRateSet(0xFFFF), 0x7800u);
    EXPECT_EQ(chip.ConfigSet(15), 1u);
    EXPECT_EQ(chip.ConfigGet(15), nullptr);
    // The rows the capture reads: the two timing sets and the wide rows.
    struct Row {
      unsigned long index;
      uint16_t width, height;
      uint32_t line, frame, clock;
    } const rows[] = {{0, 256, 256, 2348, 3264, 7663872},  {2, 256, 256, 2348, 3264, 7663872},
                      {1, 256, 256, 4696, 6528, 15327744}, {12, 512, 256, 4696, 6528, 15327744},
                      {13, 1728, 76, 4696, 6528, 15327744}, {14, 256, 256, 4696, 6528, 15327744}};
    for (Row const& r : rows) {
      sCImageSensorConfig const* c = chip.ConfigGet(r.index);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->width, r.width) << r.index;
      EXPECT_EQ(c->height, r.height) << r.index;
      EXPECT_EQ(c->lineLength, r.line) << r.index;
      EXPECT_EQ(c->frameLength, r.frame) << r.index;
      EXPECT_EQ(c->pixelClock, r.clock) << r.index;
      EXPECT_EQ(c->maxFrameRate, 0x7800) << r.index;
      EXPECT_EQ(c->minFrameRate, 0x7800) << r.index;
    }
    sCImageSensorInfo info;
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.deviceAddress, 16u);
    EXPECT_EQ(info.i2cClock, 400000u);
    EXPECT_EQ(info.testPatterns, 8u);
    EXPECT_EQ(info.interface, 2u);
    EXPECT_EQ(info.chipWord, 0xFFFFu);
    EXPECT_EQ(info.zero, 2u);
  });
}

TEST_F(Imx590, CachesFromTheSensorStaleAfterPowerOnAndDefaultBanks) {
  sensor.Set(0x01F6, 0x5A);
  sensor.Set(0x0065, 0x07);
  With([&](CImageSensorIMX590& chip) {
    uint8_t const* cache = CImageSensorIMX590::GlobalCacheGet();
    EXPECT_EQ(cache[134], 0x5A);
    EXPECT_EQ(cache[152], 0x07);
    EXPECT_EQ(cache[0], 0xFF);
    // A value the sensor already holds is not written again.
    sCIspTofGlobalConfig global;
    std::memcpy(&global, cache, sizeof global);
    bool written = true;
    Clear();
    EXPECT_EQ(chip.TofGlobalConfigSet(&global, &written, 0x10), 0u);
    EXPECT_FALSE(written);
    // After power-on every cached byte is stale: the same value goes out.
    chip.PowerOn();
    EXPECT_EQ(cache[134], 0xA5);
    EXPECT_EQ(chip.TofGlobalConfigSet(&global, &written, 0x10), 0u);
    EXPECT_TRUE(written);
    EXPECT_EQ(ValuesOf(0x01F6), std::vector<uint8_t>{0x5A});

    // Configuration 4 on the second silicon: no bank loaded, so the four
    // default bank loads (taken by the sensor), the multiplier and the link.
    chip.TofPllVtMpySet(0x0123, false);
    Clear();
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    EXPECT_EQ(sensor.Commands(), (std::vector<uint32_t>{0x01000004, 0x02010000, 0x01010000, 0x02010000, 0x01020000,
                                                        0x02010000, 0x01030000, 0x02010000}));
    EXPECT_EQ(sensor.LoadsTaken(), 4u);
    EXPECT_EQ(sensor.Bank(2)[1], 2);
    // Bank 0's timing words 0x0939-0x093B and 0x093D-0x093F.
    std::vector<uint8_t> const b0 = sensor.Bank(0);
    EXPECT_EQ((std::vector<uint8_t>(b0.begin() + 0x639, b0.begin() + 0x63C)), (std::vector<uint8_t>{0x03, 0x0D, 0x40}));
    EXPECT_EQ((std::vector<uint8_t>(b0.begin() + 0x63D, b0.begin() + 0x640)), (std::vector<uint8_t>{0x02, 0xDC, 0x6C}));
    EXPECT_EQ(Word(0x0122), 0x0123u);
    EXPECT_EQ(Reg(0x0200), 1);
    EXPECT_EQ(Reg(0x02ED), 0x36);
    EXPECT_EQ(Reg(0x643C), 1);
  });
}

TEST_F(Imx590, ManualTrainingBoardsGetTheirLinkList) {
  CSensorPower::services.linkGet = [](unsigned long, sSensorBoardLink* link) {
    link->trainingWord = sSensorBoardLink::kFastTraining;
    return true;
  };
  With([&](CImageSensorIMX590& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(Reg(0x02EC), 1);
    EXPECT_EQ(Reg(0x02ED), 0x3C);
    EXPECT_EQ(Reg(0xB902), 2);  // configuration 0's extra list
  });
  CSensorPower::services.linkGet = nullptr;
}

TEST_F(Imx590, StreamingNeedsTheModuleImageAndFollowsTheSyncMode) {
  std::vector<uint8_t> image = ModuleImage();
  With([&](CImageSensorIMX590& chip) {
    yomble::testing::Clear();
    Clear();
    EXPECT_EQ(chip.StreamingStart(), 1u);
    EXPECT_TRUE(Logged("IMX590 StreamStart: NVM not initualized!"));
    EXPECT_TRUE(Written().empty());
    EXPECT_FALSE(chip.IsStreaming());
    ASSERT_EQ(chip.TofSetExternalNVM(image.data(), static_cast<uint32_t>(image.size())), 0u);
    struct Case {
      eImageSensorMultiSync sync;
      unsigned long config;
      std::vector<uint8_t> trigger;  // what 0x01F8 gets
      char const* line;
    } const cases[] = {
        {kSyncNone, 0, {0}, "ICSensor StartStreaming sync Ext"},
        {static_cast<eImageSensorMultiSync>(4), 4, {}, "ICSensor StartStreaming sync I2C"},
        {static_cast<eImageSensorMultiSync>(4), 0, {1}, "ICSensor StartStreaming sync I2C"},
    };
    for (Case const& c : cases) {
      ASSERT_EQ(chip.ConfigSet(c.config), 0u);
      chip.SetSyncMode(c.sync);
      Clear();
      yomble::testing::Clear();
      EXPECT_EQ(chip.StreamingStart(), 0u);
      EXPECT_TRUE(Logged(c.line));
      EXPECT_EQ(ValuesOf(0x01F8), c.trigger) << c.config;
      EXPECT_EQ(ValuesOf(0x0022), (std::vector<uint8_t>{0, 0}));
      EXPECT_TRUE(chip.IsStreaming());
      EXPECT_EQ(chip.StreamingStop(), 0u);
      EXPECT_FALSE(chip.IsStreaming());
      EXPECT_EQ(Reg(0x0210), 0);
    }
    EXPECT_EQ(chip.SyncModeGet(), 4u);
    chip.SetSyncMode(kSyncMaster);
    EXPECT_EQ(chip.SyncModeGet(), 3u);
  });
}

TEST_F(Imx590, TheSoftwareTriggerArmsAnIspTimerAndTheTaskSpinsToTheDeadline) {
  std::vector<uint8_t> image = ModuleImage();
  Session([&](CSMBusController* smb) {
    Timers timers;
    Found(smb, [&](CImageSensorIMX590& chip) {
      ASSERT_EQ(chip.TofSetExternalNVM(image.data(), static_cast<uint32_t>(image.size())), 0u);
      ASSERT_EQ(chip.ConfigSet(4), 0u);
      chip.SetSyncMode(static_cast<eImageSensorMultiSync>(4));
      ASSERT_EQ(chip.StreamingStart(), 0u);
      chip.TofSetFakeFSyncBlanking(8000000);  // 8 ms
      uint32_t const before = sensor.Triggers();
      // The frame event at time code 60,000; 1 ms (6,000 counts) later the
      // trigger arms the timer for 8 - 2 = 6 ms; the task then reads the
      // time code until it passes the deadline 60,000 + 48,000.
      Recorder::Instance().Script("IspTimeCodeGet", {66000, 90000, 107999, 108000});
      Recorder::Instance().Default("IspTimeCodeGet", 200000);
      uint64_t const start = rig.Ms();
      ASSERT_EQ(chip.TriggerManualSync(60000), 0u);
      ASSERT_NE(chip.FSyncTimerGet(), nullptr);
      EXPECT_EQ(chip.FSyncTimerGet(), timers.timer[0]);
      EXPECT_EQ(chip.FSyncTimerGet()->CurrentPeriod(), 6000000u);
      EXPECT_EQ(sensor.Triggers(), before);  // nothing before the timer
      KS_delay(0, 20);
      EXPECT_EQ(sensor.Triggers(), before + 1);
      EXPECT_EQ(timers.timer[0]->InterruptCount(), 1u);
      EXPECT_GE(rig.Ms() - start, 6u);
      // Every time code the task read: the spin ended at the deadline.
      EXPECT_EQ(Recorder::Instance().Count("IspTimeCodeGet"), 4u);
      // A second trigger keeps the timer it holds; the stop gives it back.
      Recorder::Instance().Default("IspTimeCodeGet", 60000);
      ASSERT_EQ(chip.TriggerManualSync(60000), 0u);
      EXPECT_EQ(chip.FSyncTimerGet(), timers.timer[0]);
      KS_delay(0, 20);
      chip.StreamingStop();
      EXPECT_EQ(chip.FSyncTimerGet(), nullptr);
      EXPECT_EQ(timers.returned, 1);
      EXPECT_FALSE(timers.lent[0]);
    });
  });
}

TEST_F(Imx590, WithoutAFreeTimerTheTaskIsWokenAtOnce) {
  std::vector<uint8_t> image = ModuleImage();
  Session([&](CSMBusController* smb) {
    Timers timers;
    for (bool& lent : timers.lent) lent = true;
    Found(smb, [&](CImageSensorIMX590& chip) {
      ASSERT_EQ(chip.TofSetExternalNVM(image.data(), static_cast<uint32_t>(image.size())), 0u);
      ASSERT_EQ(chip.ConfigSet(4), 0u);
      chip.SetSyncMode(static_cast<eImageSensorMultiSync>(4));
      ASSERT_EQ(chip.StreamingStart(), 0u);
      chip.TofSetFakeFSyncBlanking(8000000);
      Recorder::Instance().Default("IspTimeCodeGet", 60000);  // a time code that stands still
      uint32_t const before = sensor.Triggers();
      yomble::testing::Clear();
      ASSERT_EQ(chip.TriggerManualSync(60000), 0u);
      EXPECT_EQ(chip.FSyncTimerGet(), nullptr);
      EXPECT_TRUE(Logged("WRN: "));
      EXPECT_TRUE(Logged("no ISP timer free"));
      KS_delay(0, 30);  // the spin gives up after the blanking and two ticks
      EXPECT_EQ(sensor.Triggers(), before + 1);

      // A sensor that never takes the trigger: 100 tries, then the task waits.
      sensor.TriggerTakenAfter(0);
      ASSERT_EQ(chip.TriggerManualSync(60000), 0u);
      KS_delay(0, 40);
      EXPECT_EQ(sensor.Triggers(), before + 1 + 100);
      KS_delay(0, 10);
      EXPECT_EQ(sensor.Triggers(), before + 1 + 100);
      chip.StreamingStop();
    });
  });
}

TEST_F(Imx590, ATriggerThatIsNotIdleDoesNothing) {
  With([&](CImageSensorIMX590& chip) {
    // The second silicon with 0x01E0's cached byte 0 expects 0x01D1 to read 0.
    sensor.TakenStuck(true);
    Clear();
    EXPECT_EQ(chip.TriggerManualSync(1000), 0u);
    EXPECT_EQ(chip.FSyncTimerGet(), nullptr);
    EXPECT_TRUE(Written().empty());
    // With 0x01E0's cached byte (137) set, 0x01D1 reading 1 is idle: the
    // trigger goes on (no timer here: the task is woken at once).
    sCIspTofGlobalConfig global{};
    reinterpret_cast<uint8_t*>(&global)[137] = 1;
    bool written = false;
    ASSERT_EQ(chip.TofGlobalConfigSet(&global, &written, 0x200), 0u);
    chip.TofSetFakeFSyncBlanking(10000000);
    yomble::testing::Clear();
    EXPECT_EQ(chip.TriggerManualSync(IspTimeCodeGet()), 0u);
    EXPECT_TRUE(Logged("no ISP timer free"));
    chip.TofSetFakeFSyncBlanking(0);
    // The untimed trigger is one quick write.
    EXPECT_EQ(chip.TriggerManualSync(), 0u);
    EXPECT_EQ(ValuesOf(0x01F8), std::vector<uint8_t>{1});
    // The blanking marker writes 0xD2A4 and keeps the blanking.
    chip.TofSetFakeFSyncBlanking(0xFFFFFFFF);
    EXPECT_EQ(Reg(0xD2A4), 1);
  });
}

TEST(Imx590Temperature, ThermometerCodes) {
  struct Case {
    uint8_t code;
    float degrees;
  } const cases[] = {{0, -15.0f}, {12, -10.0f}, {255, 90.0f}, {30, 5.0f * (3 - 7.0f / 13) - 15}, {1, 5.0f * (1 - 11.0f / 12) - 15}};
  for (Case const& c : cases) EXPECT_NEAR(CImageSensorIMX590::TemperatureOfCode(c.code), c.degrees, 1e-4) << int{c.code};
  EXPECT_NEAR(CImageSensorIMX590::TemperatureOfCode(30), -2.69f, 0.01f);
  // Every breakpoint is its own 5-degree step from -15 to 90.
  uint8_t const breakpoints[22] = {0,   12,  24,  37,  48,  61,  72,  85,  98,  109, 122,
                                   134, 146, 158, 171, 182, 195, 206, 219, 231, 243, 255};
  for (int i = 0; i < 22; ++i)
    EXPECT_NEAR(CImageSensorIMX590::TemperatureOfCode(breakpoints[i]), 5.0f * i - 15, 1e-4) << i;
}

TEST_F(Imx590, TemperatureReadAndPause) {
  sensor.Set(0x010C, 255);
  With([&](CImageSensorIMX590& chip) {
    Clear();
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 90);
    EXPECT_EQ(ValuesOf(0x0108), std::vector<uint8_t>{1});  // not streaming: the read is started
    EXPECT_NEAR(chip.TemperatureRead(), 90.0f, 1e-4);
    Clear();
    chip.TofPauseStreaming(true);
    EXPECT_EQ(Written(), (std::vector<std::pair<uint32_t, uint8_t>>{{0x0022, 1}, {0x4004, 0}, {0x5EC3, 0}}));
    chip.SpecialFn(0, 0, 0, 0);  // sync mode 4: the resume triggers a frame
    Clear();
    chip.TofPauseStreaming(false);
    EXPECT_EQ(Written(),
              (std::vector<std::pair<uint32_t, uint8_t>>{{0x5EC3, 1}, {0x4004, 1}, {0x0022, 0}, {0x01F8, 1}}));
    Clear();
    EXPECT_EQ(chip.TestPatternSet(7, true), 0u);
    EXPECT_EQ(Reg(0xA543), 6);
    // Another pattern, or none enabled: the print only, nothing written.
    Clear();
    yomble::testing::Clear();
    EXPECT_EQ(chip.TestPatternSet(3, true), 1u);
    EXPECT_TRUE(Logged("IMX590: TestPatternSet idx 3 - 1"));
    EXPECT_TRUE(Logged("ERR: Unsupported TestPattern"));
    yomble::testing::Clear();
    EXPECT_EQ(chip.TestPatternSet(7, false), 0u);
    EXPECT_TRUE(Logged("IMX590: TestPatternSet idx 7 - 0"));
    EXPECT_FALSE(Logged("ERR: Unsupported TestPattern"));
    EXPECT_TRUE(Written().empty());
  });
}

// Each register-table row's lists, told apart by the registers only one
// of them writes.
TEST_F(Imx590, EachRegisterRowSendsItsOwnLists) {
  struct Case {
    unsigned long config;
    std::vector<std::pair<uint32_t, uint8_t>> has;  // written with these values
    std::vector<uint32_t> absent;                   // never written
  } const cases[] = {
      {0, {{0x0131, 0x30}, {0x01D0, 4}, {0xB901, 1}, {0xB902, 2}, {0xB903, 1}, {0x0200, 1}}, {0x4844, 0x01CD, 0x0124}},
      {1, {{0x4844, 1}, {0x484B, 0x2E}, {0x484D, 0x0A}, {0x4920, 0x10}, {0x01D0, 4}}, {0xB901, 0x01CD}},
      {2, {{0x0131, 0x30}, {0x01EB, 0x19}, {0xD213, 0}}, {0xB901, 0x4844}},
      {3, {{0x01CD, 4}, {0x01CE, 4}, {0x01CF, 4}, {0x01D0, 1}, {0x0214, 0x18}}, {0x0131, 0xB901}},
      {12, {{0x0124, 1}, {0x0218, 0x0C}, {0x4113, 7}, {0x4126, 1}, {0x643C, 1}, {0x300A, 0xFF}}, {0x0131}},
      {13, {{0x0124, 1}, {0x643C, 1}}, {0x0131}},
  };
  With([&](CImageSensorIMX590& chip) {
    for (Case const& c : cases) {
      Clear();
      ASSERT_EQ(chip.ConfigSet(c.config), 0u) << c.config;
      for (auto const& w : c.has) {
        std::vector<uint8_t> const v = ValuesOf(w.first);
        ASSERT_FALSE(v.empty()) << c.config << " 0x" << std::hex << w.first;
        EXPECT_EQ(v.back(), w.second) << c.config << " 0x" << std::hex << w.first;
      }
      for (uint32_t reg : c.absent) EXPECT_EQ(WriteOf(reg), 0u) << c.config << " 0x" << std::hex << reg;
    }
  });
}

TEST_F(Imx590, StandbyAndStopSequences) {
  With([&](CImageSensorIMX590& chip) {
    using W = std::vector<std::pair<uint32_t, uint8_t>>;
    Clear();
    EXPECT_EQ(chip.Standby(true), 0);
    EXPECT_EQ(Written(), (W{{0x0022, 1}, {0x5EC3, 0}}));
    Clear();
    EXPECT_EQ(chip.Standby(false), 0);
    EXPECT_EQ(Written(), (W{{0x5EC3, 1}, {0x0022, 0}}));
    Clear();
    chip.StreamingStop();
    EXPECT_EQ(Written(), (W{{0x0022, 1}, {0x0210, 0}, {0x0200, 0}}));
    EXPECT_FALSE(chip.IsStreaming());
    // The test pattern's writes in their order.
    Clear();
    ASSERT_EQ(chip.TestPatternSet(7, true), 0u);
    EXPECT_EQ(Written(), (W{{0x0250, 0}, {0x0225, 0}, {0xA594, 1}, {0xA509, 1}, {0xA51C, 1}, {0xA543, 6}, {0xA544, 1}}));
  });
}

}  // namespace

namespace {

// The lines switched, with the virtual time of each.
struct LineLog {
  static std::vector<std::pair<int, bool>> lines;
  static std::vector<uint64_t> times;
  static camera::testing::IspRig* rig;
};
std::vector<std::pair<int, bool>> LineLog::lines;
std::vector<uint64_t> LineLog::times;
camera::testing::IspRig* LineLog::rig = nullptr;

class Imx590Power : public camera::testing::Imx590Rig {
 protected:
  Imx590Power() {
    LineLog::lines.clear();
    LineLog::times.clear();
    LineLog::rig = &rig;
    // Lines 100 + entry, entry 8 absent (3 and 5 are never used).
    CSensorPower::services.railsGet = [](unsigned long, sPowerRailInfo* rails) {
      for (uint16_t k = 0; k < 10; ++k) rails->lines[k] = static_cast<uint16_t>(100 + k);
      rails->lines[8] = sPowerRailInfo::kNoLine;
      return true;
    };
    CSensorPower::services.lineSet = [](uint16_t line, bool on) {
      LineLog::lines.emplace_back(line, on);
      LineLog::times.push_back(LineLog::rig->Ms());
    };
  }
  ~Imx590Power() override { CSensorPower::services = {}; }
};

TEST_F(Imx590Power, RailsInTheirOrderWithTheirWaits) {
  Session([&](CSMBusController* smb) {
    CImageSensor* s = CImageSensorIMX590::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(LineLog::lines, (std::vector<std::pair<int, bool>>{
                                  {107, true}, {100, true}, {101, true}, {104, true}, {102, true}, {106, true}, {109, true}}));
    // 10, 2, 2, 2, 2, then 21 ms (line 8 absent: no wait) before line 9.
    std::vector<uint64_t> gaps;
    for (size_t k = 1; k < LineLog::times.size(); ++k) gaps.push_back(LineLog::times[k] - LineLog::times[k - 1]);
    ASSERT_EQ(gaps.size(), 6u);
    uint64_t const want[6] = {10, 2, 2, 2, 2, 21};
    for (size_t k = 0; k < 6; ++k) {
      EXPECT_GE(gaps[k], want[k]) << k;
      EXPECT_LE(gaps[k], want[k] + 1) << k;
    }
    EXPECT_EQ(s->PowerRailsGet().lines[0], 100);
    LineLog::lines.clear();
    s->PowerOff();
    EXPECT_EQ(LineLog::lines, (std::vector<std::pair<int, bool>>{
                                  {106, false}, {109, false}, {101, false}, {102, false}, {104, false}, {100, false}, {107, false}}));
    delete s;
    // Another identity: on, then off again, and no driver.
    sensor.Set(0x0001, 0x91);
    LineLog::lines.clear();
    EXPECT_EQ(CImageSensorIMX590::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 5), nullptr);
    ASSERT_EQ(LineLog::lines.size(), 14u);
    EXPECT_EQ(LineLog::lines[7], (std::pair<int, bool>{106, false}));
  });
}

}  // namespace
