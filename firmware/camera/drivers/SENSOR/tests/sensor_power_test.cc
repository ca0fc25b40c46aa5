// The image sensors' power sequences on the power chip's model: each
// chip's rail lines reach the chip's line registers in their order with
// their waits (virtual time), absent lines are skipped with the waits that
// belong to them, the probes power a channel's rails, switch them off
// again when no chip of theirs answers and hand the record to the driver.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/gpio_drivers.h"
#include "camera/imx343.h"
#include "camera/imx403.h"
#include "camera/imx405.h"
#include "camera/imx414.h"
#include "camera/imx505.h"
#include "camera/imx514.h"
#include "camera/ov9762.h"
#include "camera/sensor_power.h"
#include "camera_devices/link_sensor.h"
#include "camera_devices/power_chip.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

using camdev::PowerChip;
using camera::testing::IspRig;

constexpr unsigned kChipBus = 2;
// Entry k of the record is the power chip's rail line 11 + k, whose
// register is 0x302 + k.
constexpr uint16_t kFirstLine = 11, kFirstRegister = 0x302;

struct Switch {
  int entry;
  uint64_t atMs;  // after the sequence began
};

struct Log {
  static inline IspRig* rig = nullptr;
  static inline uint64_t start = 0;
  static inline std::vector<std::pair<int, bool>> lines;
  static inline std::vector<uint64_t> times;
  static void Set(uint16_t line, bool on) {
    lines.emplace_back(line - kFirstLine, on);
    times.push_back(rig->Ms() - start);
    if (CGPIODriverTolvar* gpio = CGPIODriverTolvar::Instance()) gpio->GpioSet(line, on);
  }
  static void Clear() {
    lines.clear();
    times.clear();
    start = rig->Ms();
  }
};

sPowerRailInfo Record(std::initializer_list<int> entries) {
  sPowerRailInfo rails;
  for (uint16_t& line : rails.lines) line = sPowerRailInfo::kNoLine;
  for (int k : entries) rails.lines[k] = static_cast<uint16_t>(kFirstLine + k);
  return rails;
}

sPowerRailInfo const kFull = Record({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});

class SensorPower : public ::testing::Test {
 protected:
  SensorPower() {
    rig.hw.i2cBus[kChipBus].Attach(PowerChip::kAddress, &chip);
    Log::rig = &rig;
    CSensorPower::services.lineSet = &Log::Set;
  }
  ~SensorPower() override { CSensorPower::services = {}; }

  // Runs body with the power chip's GPIO driver on bus 2 and a master of
  // bus 0 for the sensors.
  void Session(std::function<void(CSMBusController*)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      uint64_t const block2 = CSMBusController::kBlock0 + 2 * CSMBusController::kBlockStride;
      auto* chipBus = new CSMBusController("Smb02", nullptr, block2, 2, 20);
      auto* sensorBus = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
      KS_delay(0, 2);
      {
        CGPIODriverTolvar gpio("TolvarGpio", nullptr, chipBus);
        mark = chip.ChipWrites().size();
        Log::Clear();
        body(sensorBus);
      }
      delete sensorBus;
      delete chipBus;
    });
  }

  // The line registers the chip took since the last mark, as (entry, on).
  std::vector<std::pair<int, bool>> ChipLines() {
    KS_delay(0, 2);
    std::vector<std::pair<int, bool>> out;
    auto const writes = chip.ChipWrites();
    for (size_t k = mark; k < writes.size(); ++k)
      out.emplace_back(static_cast<int>(writes[k].first) - kFirstRegister, writes[k].second & 1);
    mark = writes.size();
    return out;
  }

  // The sequence's switches and its length against the expected ones; a
  // wait may run up to a tick long, each bus write adds no whole tick.
  void Expect(std::function<void()> sequence, std::vector<Switch> const& want, uint64_t lengthMs, bool on,
              std::string const& what) {
    Log::Clear();
    sequence();
    uint64_t const length = rig.Ms() - Log::start;
    ASSERT_EQ(Log::lines.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(Log::lines[k], (std::pair<int, bool>{want[k].entry, on})) << what << " step " << k;
      EXPECT_GE(Log::times[k], want[k].atMs) << what << " step " << k;
      EXPECT_LE(Log::times[k], want[k].atMs + 2) << what << " step " << k;
    }
    EXPECT_GE(length, lengthMs) << what;
    EXPECT_LE(length, lengthMs + 3) << what;
    // The power chip's model took the same lines in the same order.
    std::vector<std::pair<int, bool>> took;
    for (auto const& w : want) took.emplace_back(w.entry, on);
    EXPECT_EQ(ChipLines(), took) << what;
  }

  IspRig rig;
  PowerChip chip;
  size_t mark = 0;
};

struct ChipCase {
  char const* name;
  void (*on)(sPowerRailInfo const*);
  void (*off)(sPowerRailInfo const*);
  std::vector<Switch> onSteps;
  uint64_t onMs;
  std::vector<Switch> offSteps;
  uint64_t offMs;
};

TEST_F(SensorPower, EachChipSwitchesItsRailsInItsOrderWithItsWaits) {
  ChipCase const cases[] = {
      {"IMX343 (and IMX403)", &CImageSensorIMX343::PowerOnSequence, &CImageSensorIMX343::PowerOffSequence,
       {{3, 0}, {2, 0}, {0, 0}, {1, 0}, {8, 0}, {9, 2}}, 4, {{9, 0}, {8, 2}, {1, 4}, {0, 4}, {2, 4}, {3, 4}}, 5},
      {"IMX405", &CImageSensorIMX405::PowerOnSequence, &CImageSensorIMX405::PowerOffSequence,
       {{3, 0}, {2, 0}, {0, 0}, {1, 0}, {8, 2}, {9, 2}}, 7, {{9, 0}, {8, 0}, {1, 1}, {0, 1}, {2, 1}, {3, 1}}, 2},
      {"IMX505", &CImageSensorIMX505::PowerOnSequence, &CImageSensorIMX505::PowerOffSequence,
       {{3, 0}, {2, 0}, {0, 0}, {1, 0}, {8, 5}, {9, 7}}, 9, {{9, 0}, {8, 2}, {1, 4}, {0, 4}, {2, 4}, {3, 4}}, 6},
      {"IMX414", &CImageSensorIMX414::PowerOnSequence, &CImageSensorIMX414::PowerOffSequence,
       {{3, 0}, {2, 0}, {0, 0}, {1, 0}, {8, 0}, {9, 2}}, 7, {{9, 0}, {8, 2}, {1, 4}, {0, 4}, {2, 4}, {3, 4}}, 6},
      {"IMX514", &CImageSensorIMX514::PowerOnSequence, &CImageSensorIMX514::PowerOffSequence,
       {{3, 0}, {2, 0}, {0, 0}, {9, 2}, {8, 2}}, 8, {{9, 0}, {8, 2}, {0, 2}, {2, 2}, {3, 2}}, 3},
      {"OV9762", &CImageSensorOV9762::PowerOnSequence, &CImageSensorOV9762::PowerOffSequence,
       {{8, 0}, {9, 2}}, 8, {{9, 0}, {8, 2}}, 4},
  };
  Session([&](CSMBusController*) {
    for (ChipCase const& c : cases) {
      Expect([&] { c.on(&kFull); }, c.onSteps, c.onMs, true, std::string(c.name) + " on");
      Expect([&] { c.off(&kFull); }, c.offSteps, c.offMs, false, std::string(c.name) + " off");
    }
  });
}

TEST_F(SensorPower, AbsentLinesAreSkippedWithTheWaitsThatBelongToThem) {
  sPowerRailInfo const noNineNoEight = Record({0, 1, 2, 3});
  sPowerRailInfo const none = Record({});
  Session([&](CSMBusController*) {
    // Waits tied to lines 8 and 9 go with them; the others stay.
    Expect([&] { CImageSensorIMX505::PowerOnSequence(&noNineNoEight); }, {{3, 0}, {2, 0}, {0, 0}, {1, 0}}, 2, true,
           "IMX505 on");
    Expect([&] { CImageSensorIMX505::PowerOffSequence(&noNineNoEight); }, {{1, 0}, {0, 0}, {2, 0}, {3, 0}}, 2, false,
           "IMX505 off");
    Expect([&] { CImageSensorIMX405::PowerOnSequence(&noNineNoEight); }, {{3, 0}, {2, 0}, {0, 0}, {1, 0}}, 7, true,
           "IMX405 on");
    Expect([&] { CImageSensorIMX343::PowerOffSequence(&noNineNoEight); }, {{1, 0}, {0, 0}, {2, 0}, {3, 0}}, 1, false,
           "IMX343 off");
    // Entry 1 is not the IMX514's; entries 0-7 are not the OV9762's.
    Expect([&] { CImageSensorIMX514::PowerOnSequence(&noNineNoEight); }, {{3, 0}, {2, 0}, {0, 0}}, 8, true,
           "IMX514 on");
    Expect([&] { CImageSensorOV9762::PowerOnSequence(&noNineNoEight); }, {}, 6, true, "OV9762 on");
    // No record at all, or one with no line: only the plain waits.
    Expect([&] { CImageSensorIMX414::PowerOnSequence(nullptr); }, {}, 5, true, "IMX414 on, no record");
    Expect([&] { CImageSensorOV9762::PowerOffSequence(&none); }, {}, 2, false, "OV9762 off, no line");
  });
}

using Probe = CImageSensor* (*)(CSMBusController*, char const*, CObject*, sSensorModuleDeviceData const*, uint8_t,
                                unsigned long);

TEST_F(SensorPower, AProbeWithNoChipOfItsOwnSwitchesTheRailsOnAndOffAgain) {
  struct Case {
    char const* name;
    Probe probe;
    size_t lines;  // entries of the full record the chip's sequences use
  } const cases[] = {
      {"IMX343", &CImageSensorIMX343::IsAttached, 6}, {"IMX403", &CImageSensorIMX403::IsAttached, 6},
      {"IMX405", &CImageSensorIMX405::IsAttached, 6}, {"IMX505", &CImageSensorIMX505::IsAttached, 6},
      {"IMX414", &CImageSensorIMX414::IsAttached, 6}, {"IMX514", &CImageSensorIMX514::IsAttached, 5},
      {"OV9762", &CImageSensorOV9762::IsAttached, 2},
  };
  static unsigned long asked = ~0ul;
  CSensorPower::services.railsGet = [](unsigned long channel, sPowerRailInfo* rails) {
    asked = channel;
    *rails = kFull;
    return true;
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      Log::Clear();
      asked = ~0ul;
      EXPECT_EQ(c.probe(smb, "ICSensor", nullptr, nullptr, 0, 3), nullptr) << c.name;
      EXPECT_EQ(asked, 3u) << c.name;
      ASSERT_EQ(Log::lines.size(), 2 * c.lines) << c.name;
      for (size_t k = 0; k < c.lines; ++k) {
        EXPECT_TRUE(Log::lines[k].second) << c.name << " " << k;
        EXPECT_FALSE(Log::lines[c.lines + k].second) << c.name << " " << k;
      }
      EXPECT_EQ(ChipLines().size(), 2 * c.lines) << c.name;
    }
    // An IMX414 module description naming another chip: refused after the
    // rails went on, and they go off again.
    sSensorModuleDeviceData module{};
    module.sensorId = 0x405;
    Log::Clear();
    EXPECT_EQ(CImageSensorIMX414::IsAttached(smb, "ICSensor", nullptr, &module, 0, 1), nullptr);
    ASSERT_EQ(Log::lines.size(), 12u);
    EXPECT_FALSE(Log::lines.back().second);
  });
}

// The IMX405 on its model at 0x10 of bus 0, its calibration memory ready.
class SensorPowerFound : public SensorPower {
 protected:
  SensorPowerFound() : sensor(0x0405, 2) {
    std::vector<uint8_t> image(6144);
    image[0x20] = 3;
    sensor.Image(image);
    sensor.PageReady(true);
    rig.hw.i2cBus[0].Attach(camdev::LinkSensor::kAddress, &sensor);
  }
  camdev::LinkSensor sensor;
};

TEST_F(SensorPowerFound, AFoundChipKeepsItsRailsOnAndSwitchesThemWithItsRecord) {
  CSensorPower::services.railsGet = [](unsigned long, sPowerRailInfo* rails) {
    *rails = Record({0, 1, 2, 3, 8});
    return true;
  };
  Session([&](CSMBusController* smb) {
    CImageSensor* s = CImageSensorIMX405::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Log::lines, (std::vector<std::pair<int, bool>>{{3, true}, {2, true}, {0, true}, {1, true}, {8, true}}));
    EXPECT_EQ(s->PowerRailsGet().lines[8], kFirstLine + 8);
    EXPECT_EQ(s->PowerRailsGet().lines[9], sPowerRailInfo::kNoLine);
    ChipLines();
    Expect([&] { s->PowerOff(); }, {{8, 0}, {1, 1}, {0, 1}, {2, 1}, {3, 1}}, 2, false, "IMX405 driver off");
    Expect([&] { s->PowerOn(); }, {{3, 0}, {2, 0}, {0, 0}, {1, 0}, {8, 2}}, 7, true, "IMX405 driver on");
    delete s;
  });
}

TEST_F(SensorPowerFound, ABoardThatDescribesNoRailsSwitchesNothing) {
  CSensorPower::services.railsGet = [](unsigned long, sPowerRailInfo* rails) {
    rails->lines[0] = 5;  // written, then taken back: the answer was "none"
    return false;
  };
  Session([&](CSMBusController* smb) {
    CImageSensor* s = CImageSensorIMX405::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(Log::lines.empty());
    EXPECT_FALSE(CSensorPower::AnyLine(s->PowerRailsGet()));
    delete s;
  });
}

}  // namespace
