// The VD56G0 family's own operations on the secure-sensor model: the
// probe's classes by device id and revision, the configurations, exposure
// and gain arithmetic, frame rate, link and charge pump, streaming in and
// out of slave mode, temperature, patterns, and the VD56G2's differences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/pdaf_isp.h"
#include "camera/sensor_power.h"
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

// Minor 16 on device 0x5060 is the first B2 (its phase-detection preset
// exists), minor 15 the last B0.
TEST_F(Vd56g0Probe, TheB2StartsAtMinor16) {
  Session([&](CSMBusController* smb) {
    for (uint8_t minor : {0x0F, 0x10}) {
      sensor.Set(0x0003, minor);
      CImageSensor* found = CImageSensorVD56G0::IsAttached(smb, "S", nullptr, nullptr, 0, 2);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(static_cast<CImageSensorVD56G0*>(found)->PdpPresetGet() != nullptr, minor == 0x10) << int(minor);
      delete found;
    }
  });
}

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

// The three rows as the capture reads them, and the boot ROM's clock list
// sent at construction.
TEST_F(Vd56g0, RowsAndTheClockList) {
  With([&](CImageSensorVD56G0& chip) {
    EXPECT_EQ(Reg(0x0303), 0x02);
    EXPECT_EQ(Reg(0x0308), 0x6C);
    EXPECT_EQ(Reg(0x030A), 0x04);
    EXPECT_EQ(Reg(0x0301), 0x0C);
    struct Row {
      unsigned long index;
      uint16_t height, maxRate;
      uint32_t frame, mode;
    } const rows[] = {{0, 1312, 15372, 1972, 0}, {1, 1312, 17932, 1678, 0}, {2, 1315, 15372, 1972, 2}};
    for (Row const& r : rows) {
      sCImageSensorConfig const* c = chip.ConfigGet(r.index);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->width, 1104) << r.index;
      EXPECT_EQ(c->height, r.height) << r.index;
      EXPECT_EQ(c->maxFrameRate, r.maxRate) << r.index;
      EXPECT_EQ(c->minFrameRate, 463) << r.index;
      EXPECT_EQ(c->lineLength, 1368u) << r.index;
      EXPECT_EQ(c->frameLength, r.frame) << r.index;
      EXPECT_EQ(c->pixelClock, 162000000u) << r.index;
      EXPECT_EQ(c->registerRow, r.mode) << r.index;
      EXPECT_EQ(c->pedestal, 64) << r.index;
      EXPECT_EQ(c->clockWord, 1320u) << r.index;
    }
    // The link table's rows 1 and 11.
    EXPECT_EQ(chip.MipiFreqGet(11), 795632812u);
    EXPECT_EQ(chip.MipiFreqGet(1), 784875000u);
    ASSERT_EQ(chip.ConfigSet(1), 0u);
    EXPECT_NEAR(chip.FrameTimeGet(), 1368.0 / 162.0 * 1678.0, 0.01);
    // The B0's two-pair prefix of its mode list.
    EXPECT_EQ(Reg(0x3DAF), 0x02);
    EXPECT_EQ(Reg(0x3DB0), 0x22);
    // The information record as the host reads it.
    sCImageSensorInfo info{};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.deviceAddress, 0x18u);
    EXPECT_EQ(info.i2cClock, 1000000u);
    EXPECT_EQ(info.testPatterns, 8u);
    EXPECT_EQ(info.chipWord, 0x02CCFFFFu);
    EXPECT_EQ(info.zero, 1u);
    // The gain code on 0x014A; the start value's two bits on 0x0122.
    ASSERT_EQ(chip.AnalogGainUpdate(512), 0u);
    EXPECT_EQ(Reg(0x014A), 16);
    chip.SpecialFn(0, 16, 7, 0);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(Reg(0x0122), 3);
    // Link row 1 reprogrammed while streaming.
    ASSERT_EQ(chip.MipiFreqConfigSet(1), 0u);
    EXPECT_EQ(Reg(0x0304), 0x82);
    EXPECT_EQ(Reg(0x0305), 0xD0);
    // The mode register of modes 0 and 2, and the debug hook's misc value
    // and strobe set-up.
    EXPECT_EQ(Reg(0x0140), 10);
    chip.SpecialFn(0, 0xF0, 0, 0);
    EXPECT_EQ(Reg(0x0127), 0x8F);
    // The misc value 0x20 (command 0 with 4) reaches 0x0124 at the next
    // configuration's flush.
    chip.SpecialFn(0, 4, 0, 0);
    chip.StreamingStop();
    ASSERT_EQ(chip.ConfigSet(1), 0u);
    ASSERT_EQ(chip.AnalogGainUpdate(512), 0u);
    EXPECT_EQ(Reg(0x0124), 0x20);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(Reg(0x0125), 0x0F);
    // No pad bit on a B0 (its revision lacks the bits of 0x0B20).
    ClearWrites();
    ASSERT_EQ(chip.TestPatternSet(2, true), 0u);
    EXPECT_EQ(Word(0x012E), 0x0110u);
    EXPECT_EQ(WriteOf(0x013A), 0u);
    chip.StreamingStop();
  });
}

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
    EXPECT_EQ(chip.ConfigGet(0)->minFrameRate, 535);
    EXPECT_EQ(chip.ConfigGet(1)->frameLength, 1953u);
    // Every configuration sends the whole boot material again.
    ClearWrites();
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(WriteOf(0x0240), 2u);
    EXPECT_EQ(WriteOf(0x0200), 2u * 5);
    EXPECT_EQ(Reg(0x0243), 0x70);  // its clock list
    {
      std::vector<uint8_t> boot;
      for (auto const& w : Written())
        if (w.first == 0x0200) boot.push_back(w.second);
      ASSERT_EQ(boot.size(), 10u);
      EXPECT_EQ((std::vector<uint8_t>(boot.begin(), boot.begin() + 5)), (std::vector<uint8_t>{1, 2, 4, 0x40, 0x80}));
    }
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
    // The three-argument start programs frame length, exposure and gain on
    // the chip's own registers and starts without a log line, also as a
    // slave.
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    chip.SpecialFn(0, 0, 0, 0);  // slave
    yomble::testing::Clear();
    ClearWrites();
    EXPECT_EQ(chip.StreamingStart(2400, 1228 * 100, 512), 0u);
    EXPECT_TRUE(chip.IsStreaming());
    EXPECT_EQ(Word(0x03C0), 2400u);
    EXPECT_EQ(chip.CoarseExposureGet(), 100);  // written once streaming
    EXPECT_EQ(Reg(0x03C6), 16);
    EXPECT_EQ(Reg(0x0202), 2);
    EXPECT_FALSE(Logged("streaming on"));
    // Streaming, the coarse exposure goes to 0x03C2; a frame length the
    // sensor does not hold fails the check with the chip's own name.
    ASSERT_EQ(chip.ExposureUpdate(1228 * 300), 0u);
    EXPECT_EQ(Word(0x03C2), 300u);
    ASSERT_EQ(chip.ChargePumpFreqConfigSet(0), 0u);
    EXPECT_EQ(Word(0x030D), 0x0C0Cu);
    sensor.Set(0x03C0, 0x01);
    yomble::testing::Clear();
    EXPECT_EQ(chip.ValidateConfig(), 1u);
    EXPECT_TRUE(Logged("VD56G2 ValidateConfig - Failed frame rate validation!"));
    chip.StreamingStop();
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

// The digital gain, the frame counter and the boot-ROM status sit on the
// VD56G2's own registers; the boot-ROM status waits for bit 2 of its state;
// the link rate's set-up leaves the PLL of the initial settings alone.
TEST_F(Vd56g2, ItsGainCounterAndBootStatusRegisters) {
  With([&](CImageSensorVD56G0& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ClearWrites();
    EXPECT_EQ(chip.DigitalGainUpdate(0x0123), 0u);
    EXPECT_EQ(Word(0x03C7), 0x0123u);
    sensor.Set(0x0180, 0x12), sensor.Set(0x0181, 0x34);
    EXPECT_EQ(chip.GetFrameCount(), 0x1234u);
    // Row 0's link rate is the initial settings' own: nothing reprogrammed.
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(0), 0u);
    EXPECT_TRUE(Written().empty());
    chip.StreamingStop();
    sensor.Set(0x0026, 0x5B), sensor.Set(0x00A7, 0x3C);
    sensor.Set(0x0035, 0x04);
    EXPECT_EQ(chip.Preboot(), 0x5B3C);
    // Never ready: 0 and the error, after its polls.
    sensor.Set(0x0035, 0xFB);
    chip.DbgLevelSet(20);
    yomble::testing::Clear();
    EXPECT_EQ(chip.Preboot(), 0);
    EXPECT_TRUE(Logged("sensor not ready!\n"));
  });
}

TEST_F(Vd56g2, ItsMemoryIsReadAgainItsHookDumpsAndItsRailsHaveTheirOwnWaits) {
  With([&](CImageSensorVD56G0& chip) {
    // Every load boots and reads the whole memory again from 0x0400 on.
    for (uint32_t k = 0; k < 1024; ++k) sensor.Set(0x0400 + k, 0x5A);
    chip.NVMDataLoadFromSensor(0, 1024);
    ASSERT_TRUE(chip.NvmLoaded());
    uint32_t const before = WriteOf(0x0240);
    size_t const reads = TransferCount();
    chip.NVMDataLoadFromSensor(0, 1024);
    EXPECT_EQ(WriteOf(0x0240), before + 1);  // the clock list again
    EXPECT_GT(TransferCount() - reads, 16u);  // 16 chunks of 64 bytes and the boot
    // Command 1 with 2 dumps the status registers; the VD56G0's dump
    // command is not this chip's.
    yomble::testing::Clear();
    EXPECT_EQ(chip.SpecialFn(CImageSensorVD56G0::kDebugStatusDump, 0, 0, 0), 0u);
    EXPECT_FALSE(Logged("0790 : "));
    EXPECT_EQ(chip.SpecialFn(1, 2, 0, 0), 0u);
    EXPECT_TRUE(Logged("0790 : "));
    EXPECT_FALSE(Logged("backdoor fn deprecated"));
    // The boot sleeps 20, 40, 20 and 40 ms after its four lists and 20 ms
  // after the start.
  {
    uint64_t const start = rig.Ms();
    yomble::testing::Clear();
    EXPECT_EQ(chip.BootSequence(0), 1u);
    uint64_t const took = rig.Ms() - start;
    EXPECT_GE(took, 140u);
    EXPECT_LE(took, 141u);
    EXPECT_TRUE(Logged("VD56G2 successfully boot up. 0\n"));
    // A partial boot does not start the firmware and says nothing of it.
    yomble::testing::Clear();
    EXPECT_EQ(chip.BootSequence(1), 1u);
    EXPECT_FALSE(Logged("VD56G2 successfully boot up."));
  }
    // On: the VD56G0's order with 1 ms at the end; off: no waits at all.
    static std::vector<std::pair<int, uint64_t>> lines;
    static IspRig* clock = nullptr;
    lines.clear();
    clock = &rig;
    CSensorPower::services.lineSet = [](uint16_t line, bool on) { lines.emplace_back(on ? line : -line, clock->Ms()); };
    sPowerRailInfo rails;
    for (uint16_t k = 0; k < 10; ++k) rails.lines[k] = static_cast<uint16_t>(100 + k);
    uint64_t const start = rig.Ms();
    CImageSensorVD56G2::PowerOnSequence(&rails);
    uint64_t const on = rig.Ms() - start;
    EXPECT_GE(on, 2u);  // 1 ms before entry 9, 1 ms after
    EXPECT_LE(on, 3u);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4].first, 109);
    lines.clear();
    CImageSensorVD56G0::sBoardId = 172;  // no pacing on this chip
    CImageSensorVD56G2::PowerOffSequence(&rails);
    CImageSensorVD56G0::sBoardId = 0;
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.front().first, -109);
    EXPECT_EQ(lines.back().second, lines.front().second);
  });
  CSensorPower::services = {};
}

}  // namespace
}  // namespace camera::testing

namespace camera::testing {
namespace {

// A module's memory: its identity fields and a shading grid of 9 x 9
// (revision 2) or 9 x 11 (revision 1) whose checksum completes the sum.
std::vector<uint8_t> ModuleImage(uint8_t revision, uint8_t build, bool goodSum) {
  std::vector<uint8_t> m(1024);
  for (uint32_t k = 0; k < 8; ++k) m[0xD4 + k] = static_cast<uint8_t>(0xE0 + k);
  m[0x19F] = 0x2C;  // integrator 11
  m[0x1A0] = build;
  m[0x1A2] = 0x60;  // infrared filter 3
  m[0x1A4] = 0x14;  // sensor version 5
  m[0x1A6] = 0x40;  // lens 2
  m[0x1C3] = revision;
  m[0x3F7] = m[0x3F8] = m[0x3F9] = m[0x3FA] = 1;
  uint32_t const first = revision >= 2 ? 485 : 467;
  for (uint32_t k = first; k < 566; ++k) m[k] = 100;
  uint8_t sum = 0;
  for (uint32_t k = first; k < 566; ++k) sum = static_cast<uint8_t>(sum + m[k]);
  m[566] = static_cast<uint8_t>(-sum + (goodSum ? 0 : 1));
  return m;
}

TEST_F(Vd56g0, TheModuleRecordComesFromTheCalibrationMemory) {
  auto image = ModuleImage(2, 0x40, true);
  image[0x1C4] = 0xB1, image[0x1C5] = 0xB2, image[0x1C6] = 0xB3, image[0x1C7] = 0xB4;
  image[0x1CE] = 0x01, image[0x1CF] = 0x22, image[0x1D0] = 0x34;  // centre (18, 0x234)
  image[0x1D1] = 0x64, image[0x1D2] = 0x99, image[0x1D3] = 0x85;  // EFL 0x64 << 2 | 1 << 1 | 1
  sensor.Image(image);
  With([&](CImageSensorVD56G0& chip) {
    EXPECT_TRUE(chip.NvmLoaded());
    sCImageSensorModuleInfo const& r = *chip.ModuleInfoRecordGet();
    EXPECT_EQ(r.integrator, 11);
    EXPECT_EQ(r.integratorFlag, 1);
    EXPECT_EQ(r.lens, 2);
    EXPECT_EQ(r.lensFlag, 1);
    EXPECT_EQ(r.irFilter, 3);
    EXPECT_EQ(r.irFilterFlag, 1);
    EXPECT_EQ(r.revision, 5);
    EXPECT_EQ(r.driverWords[0], 0x40);
    EXPECT_EQ(r.word24, 0x10001u);
    EXPECT_EQ(r.identity[0], 0xE0);
    EXPECT_EQ(r.identity[7], 0xE7);
    char serial[18];
    CImageSensor::SerialNumberString(serial, sizeof serial, chip.NVMDataPtrGet() + 0x1AF);
    EXPECT_EQ(r.year, serial[3] - '0' + 2010);
    // A B0 has no phase-detection preset.
    EXPECT_EQ(chip.PdpPresetGet(), nullptr);
    bool focus = true, stabilisation = false, flash = false;
    uint32_t type = 0;
    chip.GetBasicModuleInfo(&focus, &stabilisation, &type, &flash);
    EXPECT_FALSE(focus);
    EXPECT_TRUE(stabilisation && flash);
    EXPECT_EQ(type, 1u);
    // The debug hook's module print, with the bar code as its answer.
    yomble::testing::Clear();
    EXPECT_EQ(chip.SpecialFn(1, 0, 0, 0), 0xB1B2B3B4ul);
    EXPECT_TRUE(Logged("moduleIntegrator: 0x000b\n"));
    EXPECT_TRUE(Logged("sensor SN: e0e1e2e3e4e5e6e7\n"));
    EXPECT_TRUE(Logged("optical center: 18, 564\n"));
    EXPECT_TRUE(Logged("EFL: 403\n"));
    EXPECT_TRUE(Logged("sensor cal temp: 25\n"));
    EXPECT_TRUE(Logged("bar code: b1b2b3b4\n"));
    // A second load after a full one reads nothing more.
    uint32_t const reads = static_cast<uint32_t>(TransferCount());
    chip.NVMDataLoadFromSensor(0, 1024);
    EXPECT_LT(TransferCount() - reads, 10u);
  });
}

// The load's steps reach the driver's time-stamp hook in order: the
// boot, the memory ready, the read; a second load after a full one stops
// once the boot is done.
class StampedB0 : public CImageSensorVD56G0B0 {
 public:
  using CImageSensorVD56G0B0::CImageSensorVD56G0B0;
  std::vector<std::string> steps;
  void UpdateTimeStamp(char const* step) override {
    if (std::string(step).starts_with("NVMDataLoadFromSensor")) steps.emplace_back(step);
  }
};

TEST_F(Vd56g0, TheMemoryLoadStampsEachStep) {
  sensor.Image(ModuleImage(2, 0x40, true));
  Session([&](CSMBusController* smb) {
    StampedB0 chip("ICSensor", nullptr, smb, nullptr, 0x0B0F);
    chip.NVMDataLoadFromSensor(0, 1024);
    ASSERT_TRUE(chip.NvmLoaded());
    std::vector<std::string> const full = {"NVMDataLoadFromSensor start", "NVMDataLoadFromSensor BootSequence done",
                                           "NVMDataLoadFromSensor ready", "NVMDataLoadFromSensor done."};
    EXPECT_EQ(chip.steps, full);
    chip.steps.clear();
    chip.NVMDataLoadFromSensor(0, 1024);
    std::vector<std::string> const again = {"NVMDataLoadFromSensor start", "NVMDataLoadFromSensor BootSequence done"};
    EXPECT_EQ(chip.steps, again);
  });
}

// The VD56G2's boot stamps its steps as the secure classes' do: before
// each of its four lists (also a list it has not) and after the start; a
// partial boot stops after the lists.
class StampedG2MI : public CImageSensorVD56G2MI {
 public:
  using CImageSensorVD56G2MI::CImageSensorVD56G2MI;
  std::vector<std::string> steps;
  void UpdateTimeStamp(char const* step) override {
    if (std::string(step).starts_with("BootSequence")) steps.emplace_back(step);
  }
};

TEST_F(Vd56g2, TheBootStampsEachStep) {
  Session([&](CSMBusController* smb) {
    StampedG2MI chip("ICSensor", nullptr, smb, nullptr, 0x0B05);
    std::vector<std::string> const lists = {"BootSequence Start", "BootSequence 1", "BootSequence clk",
                                            "BootSequence cert", "BootSequence patch"};
    std::vector<std::string> full = lists;
    full.emplace_back("BootSequence done");
    struct Case {
      uint32_t mode;
      std::vector<std::string> const& steps;
    } const cases[] = {{0, full}, {2, full}, {1, lists}, {3, lists}};
    for (Case const& c : cases) {
      chip.steps.clear();
      EXPECT_EQ(chip.BootSequence(c.mode), 1u) << c.mode;
      EXPECT_EQ(chip.steps, c.steps) << c.mode;
    }
  });
}

TEST_F(Vd56g0, TheShadingPlaneOfRevision2WithItsCorners) {
  auto image = ModuleImage(2, 0x40, true);
  image[485] = 110;       // corner 0, its inner neighbour 495 stays 100
  image[565] = 60;        // corner 80
  image[555] = 90;        // its inner neighbour
  uint8_t sum = 0;
  for (uint32_t k = 485; k < 566; ++k) sum = static_cast<uint8_t>(sum + image[k]);
  image[566] = static_cast<uint8_t>(-sum);
  sensor.Image(image);
  With([&](CImageSensorVD56G0& chip) {
    uint8_t columns = 0, rows = 0;
    uint16_t size = 0;
    chip.PerModuleLSCInfoGet(&columns, &rows, &size);
    EXPECT_EQ(columns, 9);
    EXPECT_EQ(rows, 9);
    EXPECT_EQ(size, 324);
    uint8_t valid = 9, data[324] = {};
    float x[9], y[9];
    yomble::testing::Clear();
    chip.PerModuleLSCGet(&valid, data, x, y);
    EXPECT_TRUE(Logged("CImageSensorVD56G0::PerModuleLSCGet lscRev 1c3\n"));
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(data[0], 112);   // 100 + 10 x 0.1238 / 0.104 + 0.5
    EXPECT_EQ(data[80], 54);   // 90 - 30 x 0.1238 / 0.104 + 0.5
    EXPECT_EQ(data[40], 100);
    EXPECT_EQ(data[81], 112);  // the plane four times
    EXPECT_EQ(data[323], 54);
    EXPECT_FLOAT_EQ(x[0], 0.005f);
    EXPECT_FLOAT_EQ(x[8], 0.995f);
    EXPECT_FLOAT_EQ(y[1], 0.12875f);
  });
}

TEST_F(Vd56g0, TheShadingPlaneOfRevision1AndItsRules) {
  auto image = ModuleImage(1, 0x40, false);
  image[467] = 90;        // row 0, column 0
  image[476 + 1] = 100;   // row 1, column 1
  image[476] = 120;       // row 1, column 0
  // The revision read at 0x1C0 for format bits 3-1 of 5 or more.
  image[0x19C] = 0x0A;
  image[0x1C0] = 1;
  sensor.Image(image);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorVD56G0& chip) {
      EXPECT_EQ(chip.ShadingRevisionOffset(), 0x1C0u);
      uint8_t columns = 0, rows = 0;
      uint16_t size = 0;
      chip.PerModuleLSCInfoGet(&columns, &rows, &size);
      EXPECT_EQ(rows, 11);
      EXPECT_EQ(size, 396);
      uint8_t valid = 9, data[396] = {};
      chip.PerModuleLSCGet(&valid, data, nullptr, nullptr);
      // A checksum that does not complete the sum: not valid, gains given.
      EXPECT_EQ(valid, 0);
      EXPECT_EQ(data[0], 86);
      EXPECT_EQ(data[99], 86);
      EXPECT_EQ(data[50], 100);
    });
    // Revision 1 on a module of build 0x50: nothing.
    image[0x1A0] = 0x50;
    sensor.Image(image);
    Found(smb, [&](CImageSensorVD56G0& chip) {
      uint8_t columns = 7, rows = 7;
      uint16_t size = 7;
      chip.PerModuleLSCInfoGet(&columns, &rows, &size);
      EXPECT_EQ(columns, 7);
      EXPECT_EQ(size, 7);
      uint8_t valid = 9, data[4] = {5, 5, 5, 5};
      chip.PerModuleLSCGet(&valid, data, nullptr, nullptr);
      EXPECT_EQ(valid, 0);
      EXPECT_EQ(data[0], 5);
    });
    // Format bits 3-1 of 4 keep the revision at 0x1C3.
    image[0x19C] = 0x08;
    sensor.Image(image);
    Found(smb, [&](CImageSensorVD56G0& chip) { EXPECT_EQ(chip.ShadingRevisionOffset(), 0x1C3u); });
  });
}

}  // namespace
}  // namespace camera::testing

namespace camera::testing {
namespace {

TEST_F(Vd56g0Probe, TheB2BuildsItsPhaseDetectionPresetFromTheMemory) {
  auto image = ModuleImage(2, 0x40, true);
  for (uint32_t k = 0x237; k < 0x3FF; ++k) image[k] = static_cast<uint8_t>(k * 7);
  sensor.Image(image);
  With([&](CImageSensorVD56G0& chip) {
    ASSERT_NE(chip.PdpPresetGet(), nullptr);
    // The preset's control word set by the builder.
    EXPECT_EQ(chip.PdpPresetGet()->At(PDAF::ISP::PDP::kControl), 4u);
    // The capture reaches it through the base's operation.
    CImageSensor const& base = chip;
    EXPECT_EQ(base.PDPPresetGet(0), chip.PdpPresetGet());
  });
}

// The rails, lines 100 + entry (entry 1 absent), with the virtual time of
// each switch.
struct Vd56g0Lines {
  static std::vector<std::pair<int, bool>> lines;
  static std::vector<uint64_t> times;
  static IspRig* rig;
};
std::vector<std::pair<int, bool>> Vd56g0Lines::lines;
std::vector<uint64_t> Vd56g0Lines::times;
IspRig* Vd56g0Lines::rig = nullptr;

class Vd56g0Power : public Vd56g0Probe {
 protected:
  Vd56g0Power() {
    Vd56g0Lines::lines.clear();
    Vd56g0Lines::times.clear();
    Vd56g0Lines::rig = &rig;
    CSensorPower::services.railsGet = [](unsigned long, sPowerRailInfo* rails) {
      for (uint16_t k = 0; k < 10; ++k) rails->lines[k] = static_cast<uint16_t>(100 + k);
      rails->lines[1] = sPowerRailInfo::kNoLine;
      return true;
    };
    CSensorPower::services.lineSet = [](uint16_t line, bool on) {
      Vd56g0Lines::lines.emplace_back(line, on);
      Vd56g0Lines::times.push_back(Vd56g0Lines::rig->Ms());
    };
  }
  ~Vd56g0Power() override {
    CSensorPower::services = {};
    CImageSensorVD56G0::sBoardId = 0;
  }
};

TEST_F(Vd56g0Power, RailsInTheirOrderAndOffOnEveryRefusal) {
  using Lines = std::vector<std::pair<int, bool>>;
  Session([&](CSMBusController* smb) {
    CImageSensor* s = CImageSensorVD56G0::IsAttached(smb, "S", nullptr, nullptr, 0, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Vd56g0Lines::lines, (Lines{{108, true}, {103, true}, {102, true}, {100, true}, {109, true}}));
    ASSERT_EQ(Vd56g0Lines::times.size(), 5u);
    uint64_t const gap = Vd56g0Lines::times[4] - Vd56g0Lines::times[3];
    EXPECT_GE(gap, 1u);  // entry 9 after 1 ms
    EXPECT_LE(gap, 2u);
    EXPECT_EQ(s->PowerRailsGet().lines[0], 100);
    Vd56g0Lines::lines.clear();
    s->PowerOff();
    EXPECT_EQ(Vd56g0Lines::lines, (Lines{{109, false}, {102, false}, {100, false}, {103, false}, {108, false}}));
    // Boards 172 and 173 pace the first three lines by 2 ms.
    CImageSensorVD56G0::sBoardId = 173;
    Vd56g0Lines::lines.clear();
    Vd56g0Lines::times.clear();
    s->PowerOff();
    ASSERT_EQ(Vd56g0Lines::times.size(), 5u);
    EXPECT_GE(Vd56g0Lines::times[1] - Vd56g0Lines::times[0], 2u);
    EXPECT_GE(Vd56g0Lines::times[2] - Vd56g0Lines::times[1], 2u);
    EXPECT_GE(Vd56g0Lines::times[3] - Vd56g0Lines::times[2], 2u);
    EXPECT_LE(Vd56g0Lines::times[4] - Vd56g0Lines::times[3], 0u);
    CImageSensorVD56G0::sBoardId = 0;
    delete s;
    // An unknown device: powered, then off again, no driver.
    sensor.Set(0x0001, 0x63);
    Vd56g0Lines::lines.clear();
    EXPECT_EQ(CImageSensorVD56G0::IsAttached(smb, "S", nullptr, nullptr, 0, 1), nullptr);
    ASSERT_EQ(Vd56g0Lines::lines.size(), 10u);
    EXPECT_EQ(Vd56g0Lines::lines[5], (std::pair<int, bool>{109, false}));
    // A module naming another chip: nothing switched.
    std::vector<uint8_t> raw(64);
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    module->sensorId = 0x343;
    Vd56g0Lines::lines.clear();
    EXPECT_EQ(CImageSensorVD56G0::IsAttached(smb, "S", nullptr, module, 0, 1), nullptr);
    EXPECT_TRUE(Vd56g0Lines::lines.empty());
  });
}

}  // namespace
}  // namespace camera::testing
