// The VD56G0 family's own operations on the secure-sensor model: the
// probe's classes by device id and revision, the configurations, exposure
// and gain arithmetic, frame rate, link and charge pump, streaming in and
// out of slave mode, temperature, patterns, and the VD56G2's differences.
#include <gtest/gtest.h>

#include <string>

#include "camera/vd56g0.h"
#include "camera_devices/secure_sensor.h"
#include "link_sensor_rig.h"

namespace camera::testing {
namespace {

using Rig = SensorRig<CImageSensorVD56G0, camdev::SecureSensor>;

class Vd56g0Probe : public Rig {
 protected:
  Vd56g0Probe() : Rig(CImageSensorVD56G0::kAddress, &CImageSensorVD56G0::IsAttached, uint16_t{0x5060}, uint16_t{0x0B1F}) {}
};

TEST_F(Vd56g0Probe, TheClassComesFromTheDeviceIdAndRevision) {
  struct Case {
    uint16_t device, revision;
    bool found;
    uint32_t speed, patterns;  // I2C clock and test patterns of the class found
    char const* logged;
  };
  Case const cases[] = {
      {0x5060, 0x0B1F, true, 1000000, 8, nullptr},  // B2
      {0x5060, 0x0B0F, true, 1000000, 8, nullptr},  // B0
      {0x5060, 0x0A10, true, 400000, 8, "VD56G0 chip status: a000\n"},  // A4
      {0x5061, 0x0A03, true, 400000, 8, nullptr},   // A0 on any id
      {0x5062, 0x0A20, true, 400000, 8, nullptr},   // A4 on any id
      {0x5061, 0x0BA7, true, 1000000, 8, "Turvel 0ba7\n"},  // BA
      {0x5061, 0x0BB0, false, 0, 0, "VD56G0: UNRECOGNIZED TURVEL VERSION! 0bb0\n"},
      {0x5062, 0x0B05, true, 1000000, 7, nullptr},  // VD56G2MI
      {0x5062, 0x0B15, false, 0, 0, "VD56G0: UNRECOGNIZED HARKEL VERSION! 0b15"},
      {0x5063, 0x0B1F, false, 0, 0, "VD56G0: UNRECOGNIZED DID 5063\n"},
      {0x5060, 0x0C00, false, 0, 0, "VD56G0: UNRECOGNIZED SENSOR VERSION! 0c00\n"},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      sensor.Set(0x0000, static_cast<uint8_t>(c.device >> 8));
      sensor.Set(0x0001, static_cast<uint8_t>(c.device));
      sensor.Set(0x0002, static_cast<uint8_t>(c.revision >> 8));
      sensor.Set(0x0003, static_cast<uint8_t>(c.revision));
      yomble::testing::Clear();
      CImageSensor* found = CImageSensorVD56G0::IsAttached(smb, "S", nullptr, nullptr, 0, 2);
      EXPECT_EQ(found != nullptr, c.found) << std::hex << c.device << " " << c.revision;
      if (c.logged) {
        EXPECT_TRUE(Logged(c.logged)) << yomble::testing::Captured();
      }
      if (!found) continue;
      sCImageSensorInfo info{};
      found->InfoGet(&info);
      EXPECT_EQ(info.i2cClock, c.speed) << std::hex << c.revision;
      EXPECT_EQ(info.testPatterns, c.patterns) << std::hex << c.revision;
      EXPECT_EQ(info.chipWord, 0x02CCFFFFu);
      EXPECT_EQ(info.zero, 1u);
      EXPECT_EQ(found->SensorChannelGet(), 2u);
      EXPECT_EQ(found->IDGet(), 0xD56u);
      delete found;
    }
    // A module naming another chip: no bus traffic.
    sSensorModuleDeviceData other{};
    other.sensorId = 0x343;
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(CImageSensorVD56G0::IsAttached(smb, "S", nullptr, &other, 0, 0), nullptr);
    EXPECT_EQ(TransferCount(), 0u);
  });
}

class Vd56g0 : public Rig {
 protected:
  Vd56g0() : Rig(CImageSensorVD56G0::kAddress, &CImageSensorVD56G0::IsAttached, uint16_t{0x5060}, uint16_t{0x0B0F}) {}
};

TEST_F(Vd56g0, ExposureGainAndFrameRateArithmetic) {
  With([&](CImageSensorVD56G0& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_TRUE(chip.IsBooted());
    struct Case {
      uint32_t exposure;
      uint16_t lines;
    };
    // Below half a line: one line; above the frame: frame - 200.
    Case const cases[] = {{0, 1}, {683, 1}, {684, 1}, {1368 * 100, 100}, {1368 * 5000, 1772}};
    for (Case const& c : cases) {
      chip.ExposureUpdate(c.exposure);
      EXPECT_EQ(chip.CoarseExposureGet(), c.lines) << c.exposure;
    }
    // A host frame length shorter than the margin still gives one line.
    ClearWrites();
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(100, 1368 * 50), 0u);
    EXPECT_EQ(chip.CoarseExposureGet(), 1);
    EXPECT_EQ(Word(0x015E), 100u);
    uint16_t g = 256;
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 0u);
    g = 512;
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 16u);
    g = 2048;
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 28u);
    g = 0;
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 0u);
    g = 100;
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 0u);
    // 120 fps on row 0: 60.05 fps, 1,972 lines.
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(chip.FrameRateSet(0x7800), 15372u);
    EXPECT_EQ(chip.FrameLengthGet(), 1972u);
    // At least two lines, always even.
    EXPECT_EQ(chip.SensorShutterValueQuery(0), 2u * 1368);
    EXPECT_EQ(chip.SensorShutterValueQuery(1368 * 7), 6u * 1368);
    EXPECT_EQ(chip.SensorShutterValueQuery(1368 * 8), 8u * 1368);
    EXPECT_EQ(chip.SensorShutterValueQuery(1368 * 9000), 1772u * 1368);
    ClearWrites();
    EXPECT_EQ(chip.TotalVSizeSet(1972), 0u);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.MinEITGet(0), 162000000u / 5000);
    EXPECT_EQ(chip.LatchPointLineCountGet(kSensorUpdateExposure), 9u);
    EXPECT_EQ(chip.LatchPointLineCountGet(kSensorUpdateDigitalGain), 0u);
  });
}

TEST_F(Vd56g0, LinkChargePumpAndTheSecureRowsRegion) {
  With([&](CImageSensorVD56G0& chip) {
    EXPECT_EQ(chip.MipiFreqConfigSet(13), 1u);
    EXPECT_EQ(chip.MipiFreqGet(4), 756796875u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(12), 0u);
    EXPECT_EQ(Reg(0x0304), 0x84);
    EXPECT_EQ(Reg(0x0305), 0x7B);
    EXPECT_EQ(Reg(0x0307), 0x01);
    EXPECT_EQ(chip.ChargePumpFreqConfigSet(3), 1u);
    EXPECT_EQ(chip.ChargePumpFreqConfigSet(1), 0u);
    EXPECT_EQ(Word(0x030D), 0x0B0Bu);
    EXPECT_EQ(chip.ChargePumpFreqGet(1), 58909090u);
    EXPECT_EQ(chip.ChargePumpFreqGet(3), 0u);
    sBTRect r;
    chip.ImageDataRegionGet(2, &r);
    EXPECT_EQ(r.y, 2u);
    EXPECT_EQ(r.height, 1312u);
    chip.ImageDataRegionGet(0, &r);
    EXPECT_EQ(r.y, 0u);
    EXPECT_EQ(chip.StreamingStop(), 0u);
  });
}

TEST_F(Vd56g0, ASlaveStartWritesOnlyTheStartValue) {
  With([&](CImageSensorVD56G0& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    chip.ExposureUpdate(1368 * 300);
    chip.SetSyncMode(kSyncSlave);
    ClearWrites();
    EXPECT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(WriteOf(0x0122), 1u);
    EXPECT_EQ(WriteOf(0x0146), 1u);
    EXPECT_EQ(WriteOf(0x0102), 0u);
    EXPECT_FALSE(chip.IsStreaming());
    // Not booted or no configuration: refused.
    chip.Reset();
    EXPECT_EQ(chip.StreamingStart(), 1u);
    EXPECT_EQ(chip.Standby(false), 1);
  });
}

TEST_F(Vd56g0, PatternsTemperatureAndValidation) {
  With([&](CImageSensorVD56G0& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(2, true), 0u);
    EXPECT_EQ(Word(0x012E), 0x0110u);
    // No pattern past the eight: refused, nothing written.
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(8, true), 1u);
    EXPECT_EQ(chip.TestPatternSet(200, true), 1u);
    EXPECT_TRUE(Written().empty());
    // Signed ten-bit temperature in half degrees.
    sensor.Set(0x00B0, 0x00), sensor.Set(0x00B1, 0x50);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 40);
    sensor.Set(0x00B0, 0x03), sensor.Set(0x00B1, 0xF0);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), -8);
    chip.ExposureUpdate(1368 * 237);
    EXPECT_EQ(chip.ValidateConfig(), 0u);
    sensor.Set(0x015F, 0x00);
    yomble::testing::Clear();
    EXPECT_EQ(chip.ValidateConfig(), 1u);
    EXPECT_TRUE(Logged("VD56G0 ValidateConfig - Failed frame rate validation! (Expected:7b4 Actual:700)\n"));
    sensor.Set(0x015F, 0xB4);
    sensor.Set(0x0147, 0x01);
    EXPECT_EQ(chip.ValidateConfig(), 2u);
  });
}

class Vd56g0A : public Rig {
 protected:
  Vd56g0A() : Rig(CImageSensorVD56G0::kAddress, &CImageSensorVD56G0::IsAttached, uint16_t{0x5060}, uint16_t{0x0A10}) {}
};

TEST_F(Vd56g0A, AnARevisionOnARealBusIsNeverProgrammed) {
  With([&](CImageSensorVD56G0& chip) {
    ClearWrites();
    EXPECT_EQ(chip.ConfigSet(0), 1u);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.StreamingStart(), 1u);
    EXPECT_EQ(chip.SecureBootSeqSet(nullptr, 100), 1u);
    uint64_t nonce = 5;
    EXPECT_EQ(chip.EmbeddedDataSet(kEmbeddedNonce, &nonce, 8), 1u);
    EXPECT_EQ(chip.MinEITGet(0), 162000000u * 3 / 10000);
  });
}

class Vd56g2 : public Rig {
 protected:
  Vd56g2() : Rig(CImageSensorVD56G0::kAddress, &CImageSensorVD56G0::IsAttached, uint16_t{0x5062}, uint16_t{0x0B03}) {}
};

TEST_F(Vd56g2, TheVd56g2sOwnRegistersAndRules) {
  With([&](CImageSensorVD56G0& chip) {
    EXPECT_EQ(chip.MipiFreqConfigSet(1), 1u);
    EXPECT_EQ(chip.MipiFreqGet(0), 794882812u);
    // Every configuration sends the whole boot material again.
    ClearWrites();
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(WriteOf(0x0240), 2u);
    EXPECT_EQ(WriteOf(0x0200), 2u * 5);
    EXPECT_EQ(Word(0x03C0), 2280u);
    EXPECT_EQ(Reg(0x0307), 0x0A);
    // At most 2,280 - 1,397 lines.
    chip.ExposureUpdate(1228 * 5000);
    EXPECT_EQ(chip.CoarseExposureGet(), 883);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(Reg(0x0202), 2);
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(6, true), 0u);
    EXPECT_EQ(Reg(0x0347), 57);
    EXPECT_EQ(chip.TestPatternSet(7, true), 1u);
    // Standby either way stops; a start after a stop needs a configuration.
    EXPECT_EQ(chip.Standby(false), 0);
    EXPECT_FALSE(chip.IsStreaming());
    EXPECT_EQ(Reg(0x0202), 1);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(chip.StreamingStop(), 0u);
    EXPECT_EQ(chip.StreamingStart(), 1u);
    // Never provisioned: no key.
    uint8_t key[56];
    chip.DbgLevelSet(20);
    yomble::testing::Clear();
    EXPECT_EQ(chip.PublicKeyGet(key, sizeof key, nullptr, 0), 0u);
    EXPECT_TRUE(Logged("PublicKeyGet: Not Available. 56\n"));
    sensor.Set(0x005A, 0x00), sensor.Set(0x005B, 0x65);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 25);
  });
}

}  // namespace
}  // namespace camera::testing
