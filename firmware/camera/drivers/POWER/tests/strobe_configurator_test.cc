// The board's strobe choice on the kernel with the light-source chip
// models on one bus: each sensor model code makes its strobe (or none),
// with the LED type the choice sets; the board decides the front ones.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/strobe_configurator.h"
#include "camera/strobe_driver.h"
#include "camera_devices/projector_chips.h"
#include "camera_devices/strobe_chips.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

using camera::testing::IspRig;

// The bus number is used three times and has to agree: it picks the model bus the chips attach to,
// offsets the controller's register block from kBlock0, and is passed to the controller itself.
constexpr unsigned kBus = 2;

TEST(CameraStrobeChoice, EachSensorModelGetsItsStrobe) {
  IspRig rig;
  camdev::LedFlashChip flash{camdev::LedFlashChip::k3566, 4};
  camdev::ProjectorChip projector{0x01B6, 0x10, 0xA5};
  camdev::CapacitanceChip hn;
  camdev::TofLaserChip tof;
  camdev::RegisterChip ovp, resetDevice{2}, eeprom{2};
  auto& bus = rig.hw.i2cBus[kBus];
  bus.Attach(camdev::LedFlashChip::kAddress3566, &flash);
  bus.Attach(camdev::ProjectorChip::kAddress, &projector);
  bus.Attach(camdev::CapacitanceChip::kAddress, &hn);
  bus.Attach(camdev::TofLaserChip::kAddress, &tof);
  bus.Attach(camdev::TofLaserChip::kOvpAddress, &ovp);
  bus.Attach(0x10, &resetDevice);
  bus.Attach(0x51, &eeprom);
  projector.SetLimitCodes(200, 200, 100);
  projector.SetHwVersion(3);
  ovp.Set(0x14, 3);
  tof.SetVolts(1, 0.9);
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto* smb = new CSMBusController("Smb02", nullptr, CSMBusController::kBlock0 + kBus * CSMBusController::kBlockStride,
                                     kBus, 20);
    KS_delay(0, 2);
    // One row is one call of StrobeChoose. A type of 0 leaves the LED type unchecked, as in the
    // rows that expect no driver.
    struct Case {
      uint16_t model;
      uint32_t board;
      uint32_t id;  // 0: none
      uint32_t type;
    } const cases[] = {
        {0x337, 0, 0x3566, 10}, {0x505, 0, 0x3566, 10},  {0xD56, 0, 0x01B6, 4},   {0x590, 0, 0x0E75, 12},
        {0x414, 194, 0xD5FA, 11}, {0x190, 196, 0xFFC0, 11}, {0x354, 7, 0, 0},      {0x229, 0, 0, 0},
        {0x1234, 0, 0, 0},
    };
    for (auto const& c : cases) {
      // The caller owns the driver, so it is deleted at the end of each pass, before the next
      // model is probed on the same bus and before smb is deleted.
      std::unique_ptr<CStrobeDriver> d(StrobeChoose(smb, "Strobe", c.model, 0, nullptr, c.board, nullptr));
      KS_delay(0, 5);
      // A null result is read as ID 0, so one comparison covers both the rows with a strobe and
      // those without.
      EXPECT_EQ(d ? d->IDGet() : 0u, c.id) << std::hex << c.model;
      if (d && c.type) {
        EXPECT_EQ(d->GetLEDType(), c.type) << std::hex << c.model;
      }
    }
    std::string const& log = yomble::testing::Captured();
    EXPECT_NE(log.find("Unknown Strobe combination, 0x1234"), std::string::npos);
    // The configurator's error line, with its source.
    EXPECT_NE(log.find("ERR: CSystemConfiguratorConnectivity:"), std::string::npos) << log;
    EXPECT_NE(log.find("Unknown Sensor: 0x354"), std::string::npos);
    // Models 0x229 and 0x1234 both give no driver, but only 0x1234 may leave the "Unknown Strobe
    // combination" line.
    EXPECT_EQ(log.find("Unknown Strobe combination, 0x229"), std::string::npos);
    // A model whose chip does not answer: none.
    flash.Dead(true);
    EXPECT_EQ(StrobeChoose(smb, "Strobe", 0x403, 0, nullptr, 0, nullptr), nullptr);
    // Model 0xD56 made the 0x01B6 driver in the table above, so the null result here comes from
    // the missing bus controller, not from the model.
    EXPECT_EQ(StrobeConfiguratorGet(nullptr, "Strobe", 0xD56, 0, nullptr), nullptr);
    delete smb;
  });
}

}  // namespace
