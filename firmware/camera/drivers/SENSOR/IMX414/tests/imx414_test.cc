// The IMX414's own operations on the boot-state sensor model: the two
// configuration tables (the alternate one for shading flags below 24), the
// link rate and its ALPM setting, the charge pump, the second sample's
// link patterns waiting for the stream, temperature in degrees, the
// context switch without an alternate, exposure limits.
#include <gtest/gtest.h>

#include <vector>

#include "camera/imx414.h"
#include "camera_devices/lpdp_boot_sensor.h"
#include "link_sensor_rig.h"

namespace camera::testing {
namespace {

class Imx414 : public SensorRig<CImageSensorIMX414, camdev::LpdpBootSensor> {
 protected:
  explicit Imx414(uint8_t revision = 1)
      : SensorRig(CImageSensorIMX414::kAddress, &CImageSensorIMX414::IsAttached, uint8_t{0x04}, uint8_t{0x14},
                  revision) {}
  // A module of the default map whose shading flags byte is `flags`.
  void Module(uint8_t flags) {
    std::vector<uint8_t> image(5120);
    image[512] = 0xF2;
    image[0x260] = flags;
    image[0x204] = 0x12, image[0x205] = 0x34;
    sensor.Image(image);
  }
};
class Imx414FirstSample : public Imx414 {
 protected:
  Imx414FirstSample() : Imx414(0) {}
};

TEST_F(Imx414, TheProbeTellsTheSamplesAndRefusesOtherChips) {
  Session([&](CSMBusController* smb) {
    yomble::testing::Clear();
    CImageSensor* es2 = CImageSensorIMX414::IsAttached(smb, "S", nullptr, nullptr, 0, 3);
    ASSERT_NE(es2, nullptr);
    EXPECT_TRUE(Logged("IMX414ES2: fuse 08 ref 0001 QH, non-Provisioned\n"));
    EXPECT_EQ(es2->SensorChannelGet(), 3u);
    delete es2;
    sSensorModuleDeviceData other{};
    other.sensorId = 0x303;
    yomble::testing::Clear();
    EXPECT_EQ(CImageSensorIMX414::IsAttached(smb, "S", nullptr, &other, 0, 0), nullptr);
    EXPECT_TRUE(Logged("IMX414: Invalid Sensor ID: 0x303\n"));
    sensor.Set(0xFFC8, 0x15);
    EXPECT_EQ(CImageSensorIMX414::IsAttached(smb, "S", nullptr, nullptr, 0, 0), nullptr);
  });
}

TEST_F(Imx414, ShadingFlagsBelow24ChooseTheAlternateTable) {
  struct Case {
    uint8_t flags;
    bool alternate;
    uint16_t row5Height, row9Y;
    uint32_t row9Table;
  };
  Case const cases[] = {{20, true, 1908, 208, 1}, {23, true, 1908, 208, 1}, {24, false, 3816, 268, 9},
                        {0x4F, false, 3816, 268, 9}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      Module(c.flags);
      Found(smb, [&](CImageSensorIMX414& chip) {
        EXPECT_EQ(chip.AlternateTableInUse(), c.alternate) << int{c.flags};
        EXPECT_EQ(chip.ConfigGet(5)->height, c.row5Height) << int{c.flags};
        EXPECT_EQ(chip.ConfigGet(9)->readOutY, c.row9Y) << int{c.flags};
        EXPECT_EQ(chip.ConfigGet(9)->registerRow, c.row9Table) << int{c.flags};
        EXPECT_EQ(chip.ConfigGet(10), nullptr);
        EXPECT_EQ(chip.PartNumberGet(), 0x1234);
      });
    }
  });
}

TEST_F(Imx414, TheTablesAndTheirTiming) {
  With([&](CImageSensorIMX414& chip) {
    sCImageSensorConfig const& r0 = *chip.ConfigGet(0);
    EXPECT_EQ(r0.width, 3392);
    EXPECT_EQ(r0.height, 2324);
    EXPECT_EQ(r0.lineLength, 3856u);
    EXPECT_EQ(r0.pixelClock, 820800000u);
    EXPECT_EQ(chip.ConfigGet(4)->height, 4640);
    EXPECT_EQ(chip.ConfigGet(3)->maxFrameRate, 0x3BF5);
    EXPECT_TRUE(chip.IsSifrOnGet(4) && chip.IsSifrOnGet(6));
    EXPECT_FALSE(chip.IsSifrOnGet(5));
    EXPECT_EQ(chip.FineIntegrationGet(9), 1384u);
    EXPECT_EQ(chip.FineIntegrationGet(10), 0u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(chip.MinEITGet(0), 1384u + 4 * 3856);
    // The timing clock from the clock word: 1,056 MHz / 4 / 30.
    EXPECT_TRUE(Logged("QD ES2 Sensor C0000 Config FW Ver: 0.1.2, Cfg#: 0\n"));
    EXPECT_EQ(chip.SensorShutterValueQuery(1384 + 5 * 3856), 1384u + 4 * 3856);
    EXPECT_EQ(chip.SensorShutterValueQuery(1384 + 9 * 3856), 1384u + 8 * 3856);
    EXPECT_EQ(chip.SensorShutterValueQuery(0), 1384u + 4 * 3856);
    EXPECT_EQ(chip.ConfigSet(10), 1u);
    // The thumbnails: divisors 8 and 8 and the row's size over them, each
    // output when given; a configuration past the table has no size.
    CImageSensor const& base = chip;
    uint32_t h = 0, v = 0, w = 0, t = 0;
    base.ThumbnailGet(4, &h, &v, &w, &t);
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(w, 3392u / 8);
    EXPECT_EQ(t, 4640u / 8);
    base.ThumbnailGet(10, nullptr, nullptr, &w, nullptr);
    EXPECT_EQ(w, 0u);
  });
}

TEST_F(Imx414, ExposureLimitsComeFromTheWholeFrameLength) {
  With([&](CImageSensorIMX414& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    struct Case {
      uint32_t exposureLines;
      uint32_t frame;
      uint32_t lines;
    };
    // Shorter than two lines: 2; longer than the frame allows: frame - 16,
    // even; a frame length past 16 bits keeps its whole value.
    Case const cases[] = {{1, 7094, 2}, {3, 7094, 2}, {5000, 7094, 5000}, {9000, 7094, 7078},
                          {9001, 7095, 7078}, {70000, 70000, 69984}, {100, 10, 2}};
    for (Case const& c : cases) {
      ClearWrites();
      EXPECT_EQ(chip.ExposureWithTotalVUpdate(c.frame, c.exposureLines * 3856), 0u);
      EXPECT_EQ(Triple(0x014D), c.lines) << c.exposureLines << " " << c.frame;
      EXPECT_EQ(Triple(0x0155), c.frame & 0x7FFFE) << c.frame;
    }
  });
}

TEST_F(Imx414, GainsAreRememberedAndSentOnce) {
  With([&](CImageSensorIMX414& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    uint16_t g = 256;
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 0u);
    EXPECT_EQ(g, 256);
    g = 4096;
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 224u);
    EXPECT_EQ(g, 2048);
    ClearWrites();
    EXPECT_EQ(chip.AnalogGainUpdate(512), 0u);
    EXPECT_EQ(chip.AnalogGainUpdate(512), 0u);
    EXPECT_EQ(WriteOf(0x0149), 1u);
    EXPECT_EQ(Reg(0x0149), 128);
    EXPECT_EQ(chip.DigitalGainUpdate(5000), 0u);
    EXPECT_EQ(Word(0x014A), 4095u);
  });
}

TEST_F(Imx414, LinkRatesAndTheAlpmSetting) {
  With([&](CImageSensorIMX414& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // The default setting writes 0x0550 = 0 and the rate of index 0.
    EXPECT_EQ(Reg(0x0550), 0);
    EXPECT_EQ(Word(0x0528), 27000u);
    // An index while not streaming: only stored; the next mode writes
    // 0x0550 = 0 and stops there.
    EXPECT_EQ(chip.MipiFreqConfigSet(3), 0u);
    EXPECT_EQ(chip.LinkFreqIndexGet(), 3);
    ClearWrites();
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(WriteOf(0x0550), 1u);
    EXPECT_EQ(WriteOf(0x0528), 0u);
    // Neither an index nor a rate: refused, streaming or not.
    EXPECT_EQ(chip.MipiFreqConfigSet(100), 1u);
    EXPECT_EQ(chip.MipiFreqConfigSet(4096), 1u);
    chip.StreamingStart();
    EXPECT_EQ(chip.MipiFreqConfigSet(5), 1u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(1), 0u);
    EXPECT_EQ(Word(0x0528), 26930u);
    EXPECT_EQ(Word(0x0525), 0x0101u);
    // The rate in bit/s is wider than the interface's 32 bits (as on the
    // other serial-link chips): its low 32 bits.
    EXPECT_EQ(chip.LpdpFreqGet(2), 5160000000ull);
    EXPECT_EQ(chip.MipiFreqGet(4), 25730u * 100000);
    EXPECT_EQ(chip.MipiFreqGet(5), 0u);
    // A direct code above 4096.
    EXPECT_EQ(chip.MipiFreqConfigSet(26000), 0u);
    EXPECT_EQ(Word(0x0528), 26000u);
    EXPECT_TRUE(Logged("MipiFreqConfigSet: DEBUG Override: frequency (Hz): 5200000000\n"));
    EXPECT_EQ(chip.LpdpFreqGet(9), 5200000000ull);
    EXPECT_TRUE(Logged("LpdpFreqGet: Invalid out of bound index 9\n"));
    // A code beyond the register's 16 bits (its low bits 25000): refused,
    // nothing written, the override kept.
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(0x10000ul + 25000), 1u);
    EXPECT_EQ(WriteOf(0x0528), 0u);
    EXPECT_EQ(chip.LpdpFreqGet(9), 5200000000ull);
  });
}

TEST_F(Imx414, ChargePumpRates) {
  With([&](CImageSensorIMX414& chip) {
    EXPECT_EQ(chip.ChargePumpFreqGet(0), 29314285u);
    EXPECT_EQ(chip.ChargePumpFreqGet(2), 22800000u);
    EXPECT_EQ(chip.ChargePumpFreqGet(3), 0u);
    EXPECT_EQ(chip.ChargePumpFreqConfigSet(3), 1u);
    EXPECT_EQ(chip.ChargePumpFreqConfigSet(0), 0u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // The second sample writes the divider after every mode list.
    EXPECT_EQ(Reg(0x060D), 7);
    EXPECT_EQ(Reg(0x0611), 7);
  });
}

TEST_F(Imx414, TheSecondSamplesLinkPatternsWaitForTheStream) {
  With([&](CImageSensorIMX414& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(8, true), 0u);
    EXPECT_EQ(chip.PendingTestPatternGet(), 8u);
    EXPECT_EQ(WriteOf(0x099C), 0u);
    EXPECT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(Reg(0x099C), 2);
    EXPECT_EQ(chip.PendingTestPatternGet(), CImageSensorIMX414::kNoPattern);
    EXPECT_EQ(Reg(0x0100), 1);
    EXPECT_EQ(Word(0x012C), 0x0101u);
    // A pattern above 8 switches off.
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(9, true), 0u);
    EXPECT_EQ(Word(0x0600), 0u);
    EXPECT_EQ(Reg(0xD589), 0x1F);
    EXPECT_EQ(chip.TestPatternSet(2, true), 0u);
    EXPECT_EQ(Word(0x0602), 1023u);
    EXPECT_EQ(Word(0x0600), 1u);
    EXPECT_EQ(Word(0x0620), 80u);
    EXPECT_EQ(chip.StreamingStop(), 0u);
    EXPECT_EQ(Reg(0x0100), 0);
    EXPECT_EQ(chip.Standby(true), 1);
  });
}

TEST_F(Imx414FirstSample, ThePatternsGoOutAtOnce) {
  With([&](CImageSensorIMX414& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(7, true), 0u);
    EXPECT_EQ(Reg(0xA509), 0x0F);
    EXPECT_EQ(Reg(0xA544), 0x01);
  });
}

TEST_F(Imx414, TemperatureIsInDegrees) {
  With([&](CImageSensorIMX414& chip) {
    struct Case {
      uint16_t code;
      int16_t degrees;
    };
    Case const cases[] = {{0, -10}, {1000, 41}, {2047, 95}, {195, 0}};
    for (Case const& c : cases) {
      sensor.Set(0x012E, static_cast<uint8_t>(c.code >> 8));
      sensor.Set(0x012F, static_cast<uint8_t>(c.code));
      EXPECT_EQ(chip.SensorTemperatureReadGet(), c.degrees) << c.code;
    }
    // A read that fails keeps the last value.
    sensor.NackAddress(3);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 0);
  });
}

TEST_F(Imx414, AContextSwitchWithoutAnAlternateChangesNothing) {
  With([&](CImageSensorIMX414& chip) {
    ASSERT_EQ(chip.ConfigSet(2), 0u);
    for (uint32_t config : {0u, 4u, 9u, 0xFFFFu}) {
      EXPECT_EQ(chip.ContextSwitchConfigGet(config), 0xFFFFu);
      ClearWrites();
      EXPECT_EQ(chip.ContextSwitchTo(config), 1u) << config;
      EXPECT_TRUE(Written().empty()) << config;
      EXPECT_EQ(chip.ConfigIndexGet(), 2) << config;
    }
    uint32_t out = 0;
    EXPECT_EQ(chip.IsContextSwitchRequired(0, 4, &out), 2u);
    EXPECT_EQ(out, 4u);
    EXPECT_EQ(chip.IsContextSwitchRequired(1, 4, &out), 0xFFFFu);
    EXPECT_EQ(out, 1u);
  });
}

TEST_F(Imx414, InformationAndOutputs) {
  With([&](CImageSensorIMX414& chip) {
    sCImageSensorInfo info{};
    EXPECT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.deviceAddress, 16u);
    EXPECT_EQ(info.interface, 1u);
    EXPECT_EQ(info.chipWord, 0x01000178u);
    EXPECT_EQ(chip.InfoGet(nullptr), 1u);
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    ClearWrites();
    chip.OutputSizeSet(3392, 4640);
    EXPECT_EQ(Word(0x0178), 3392u);  // the two exposures stacked: the whole width
    EXPECT_EQ(Word(0x017A), 2320u);
    EXPECT_EQ(chip.SIFRRatioGet(), 1024);
    EXPECT_EQ(chip.SetBinningMode(3), 1u);
    EXPECT_EQ(chip.FrameSizeQuery(7095, true), 7096u);
    // The two-exposure modes: the image is the first half, the side data
    // the thumbnails' size.
    sBTRect r;
    chip.ImageDataRegionGet(4, &r);
    EXPECT_EQ(r.height, 2320u);
    chip.ImageDataRegionGet(0, &r);
    EXPECT_EQ(r.height, 2324u);
    EXPECT_EQ(chip.NonImageDataMaxSizeGet(4), 424u * 580 * 2);
    EXPECT_EQ(chip.NonImageDataMaxSizeGet(0), 0u);
    EXPECT_EQ(chip.NonImageDataMaxSizeGet(10), 0u);
    EXPECT_EQ(chip.OffsetForSifrRDHeightGet(), 69u);
  });
}

// The inverse binning factor of the chip's family (64: 4.0, 256: 1.0, any
// other value keeps the factor) and the optical-black offsets of the
// extra read: three bytes high first, the upper 16 bits set when negative.
TEST_F(Imx414, BinningFactorAndTheBlackLevelOffsets) {
  With([&](CImageSensorIMX414& chip) {
    struct Factor {
      uint16_t asked, factor;
    } const factors[] = {{64, 1024}, {100, 1024}, {256, 256}, {0, 256}, {0xFFFF, 256}};
    for (Factor const& f : factors) {
      EXPECT_EQ(chip.InverseBinningGainFactorSet(f.asked), 0u) << f.asked;
      EXPECT_EQ(chip.BinningGainFactorGet(), f.factor) << f.asked;
    }
    // The total's group at 0x04B5 (bit 0 of its first byte is bit 16) and
    // the four channels' groups at 0x04DD, 0x04E1, 0x04E5 and 0x04E9.
    uint8_t const one[3] = {0x00, 0x01, 0x02};
    uint8_t const four[15] = {0x01, 0x02, 0x03, 0, 0x80, 0xFF, 0xF0, 0, 0x00, 0x00, 0x07, 0, 0x7F, 0x00, 0x00};
    for (int k = 0; k < 3; ++k) sensor.Set(0x04B5 + k, one[k]);
    for (int k = 0; k < 15; ++k) sensor.Set(0x04DD + k, four[k]);
    int levels[5] = {}, offsets[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(chip.ReadBlackLevel(levels, offsets, false, false, true), 0u);
    int const want[5] = {-16, 0x010203, 0x7F0000, 7, 0x0102};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(offsets[k], want[k]) << k;
    sensor.Set(0x04B5, 0x01);
    EXPECT_EQ(chip.ReadBlackLevel(nullptr, offsets, false, false, true), 0u);
    EXPECT_EQ(offsets[4], static_cast<int>(0xFFFF0102u));
    // Without the extra read the offsets are zeroed.
    EXPECT_EQ(chip.ReadBlackLevel(nullptr, offsets, false, false, false), 0u);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(offsets[k], 0) << k;
  });
}

// A second sample whose fuse type is neither 8 nor 4 takes no patch: its
// reset answers 1, with the error line from debug level 10.
TEST_F(Imx414, AnUnknownFuseTypeRefusesTheReset) {
  sensor.Set(0x1303, 5);
  With([&](CImageSensorIMX414& chip) {
    ASSERT_EQ(static_cast<CImageSensorIMX414ES2&>(chip).FuseTypeGet(), 5u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.Reset(), 1);
    EXPECT_TRUE(Logged("ERR: "));
    EXPECT_TRUE(Logged("drivers/SENSOR/IMX414/IMX414ES2BootSetting"));
    EXPECT_TRUE(Logged("unrecognized fuse type 5\n"));
    chip.DbgLevelSet(0);
    yomble::testing::Clear();
    EXPECT_EQ(chip.Reset(), 1);
    EXPECT_FALSE(Logged("unrecognized fuse type"));
  });
}

}  // namespace
}  // namespace camera::testing
