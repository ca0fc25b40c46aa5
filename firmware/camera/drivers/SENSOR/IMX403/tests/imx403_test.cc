// The IMX403 driver on the serial-link sensor model (bus 0, 0x10) through
// the I2C master: the probe, the two link-rate tables chosen by the
// configuration, the link-rate requests, frame rates, exposures, the
// read-out window and its eight quiet-time values, and host input out of
// range.
#include "camera/imx403.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "calibration_image.h"
#include "camera/sensor_power.h"
#include "camera/pdaf_sensor.h"
#include "link_sensor_rig.h"
#include "pdaf_calibration.h"

namespace {

class Imx403 : public camera::testing::LinkSensorRig<CImageSensorIMX403> {
 protected:
  Imx403() : LinkSensorRig(0x0403, 2, camdev::LinkSensor::kAddress, &CImageSensorIMX403::IsAttached) {
    std::vector<uint8_t> image = camera::testing::OldLayoutImage();
    image.resize(6144);
    sensor.Image(image);
  }
  // The eight quiet-time registers in the order they are written.
  std::vector<uint32_t> Quiet() const {
    std::vector<uint32_t> q;
    for (uint32_t reg : {0x03B1, 0x03B5, 0x03C1, 0x03C5, 0x03B9, 0x03BD, 0x03C9, 0x03CD}) q.push_back(Triple(reg));
    return q;
  }
};

TEST_F(Imx403, ProbeTakesOnlyItsChip) {
  Session([&](CSMBusController* smb) {
    sensor.Set(0x0001, 0x05);
    EXPECT_EQ(CImageSensorIMX403::IsAttached(smb, "S", nullptr, nullptr, 0, 0), nullptr);
    sensor.Set(0x0001, 0x03);
    CImageSensor* s = CImageSensorIMX403::IsAttached(smb, "S", nullptr, nullptr, 0, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->IDGet(), 0x403u);
    sCImageSensorInfo info{};
    EXPECT_EQ(s->InfoGet(&info), 0u);
    EXPECT_EQ(info.chipWord, 0x01660178u);
    EXPECT_EQ(info.deviceAddress, 0x10u);
    delete s;
  });
}

TEST_F(Imx403, TheWholeMemoryIsReadInNinetySixPages) {
  With([&](CImageSensorIMX403& chip) {
    EXPECT_EQ(sensor.PageReads(), 1u + 1u + 96u);  // the probe's check, the header page, all 96
    EXPECT_EQ(chip.ConfigCountGet(), 9u);
  });
}

// Another module's extrinsic record handed to this chip: 0, and nothing
// taken or changed (neither the driver's record nor the caller's, nor the
// aperture record); no record at all: 0 as well.
TEST_F(Imx403, AnExtrinsicRecordHandedInIsNotTaken) {
  With([&](CImageSensorIMX403& chip) {
    sExtBaseCalData in{};
    in.version = 0x9020;
    in.focus.efl_slope_a = 0.001, in.focus.efl_ref_a = 4.0;
    in.focus.chart_distance_1 = in.focus.chart_distance_2 = in.focus.chart_distance_3 = 500;
    in.focus.chart_distance_4 = 500;
    float const before = chip.ApsCalGet().chartDistance[0];
    EXPECT_EQ(chip.ExtBaseCalDataSet(&in), 0u);
    EXPECT_EQ(chip.ExtBaseRecordGet().version, 0u);
    EXPECT_EQ(+in.focus.ref_temp_b, 0.0);
    EXPECT_EQ(chip.ApsCalGet().chartDistance[0], before);
    EXPECT_EQ(chip.DacFromPflResultGet().slope, 0.0f);
    EXPECT_EQ(chip.ExtBaseCalDataSet(nullptr), 0u);
  });
}

// Configuration 4 runs on the second table, every other on the first; a
// switch returns the rate to the new table's first entry.
TEST_F(Imx403, ConfigurationFourSwitchesTheLinkTable) {
  With([&](CImageSensorIMX403& chip) {
    // Nothing decided yet: the agile link on, the update request 0x0101,
    // the two link settings 2.
    sensor.Set(0x0550, 0x00);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(Word(0x0528), 37550u);
    EXPECT_EQ(Reg(0x0550), 1u);
    EXPECT_EQ(Word(0x0525), 0x0101u);
    EXPECT_EQ(Reg(0x0551), 2u);
    EXPECT_EQ(Reg(0x0552), 2u);
    EXPECT_EQ(chip.AgileTableGet(), 0u);
    EXPECT_EQ(chip.MipiFreqConfigSet(6), 1u);  // not an index of table 0
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    EXPECT_EQ(chip.AgileTableGet(), 1u);
    EXPECT_EQ(Word(0x0528), 20730u);
    EXPECT_EQ(Reg(0x0550), 1u);
    EXPECT_EQ(Word(0x0525), 0x0101u);
    EXPECT_EQ(Reg(0x0347), 22u);
    EXPECT_EQ(chip.MipiFreqConfigSet(6), 0u);
    EXPECT_EQ(chip.LinkOverrideGet(), 19910u);
    EXPECT_EQ(chip.MipiFreqGet(6), 1991000000u);
    EXPECT_EQ(chip.MipiFreqGet(7), 0u);  // beyond the table
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(Word(0x0528), 37550u);
    EXPECT_EQ(chip.MipiFreqGet(6), 0u);
    EXPECT_EQ(chip.LpdpFreqGet(5), 7848000000ull);
    EXPECT_EQ(chip.PixFreqGet(0), 2040000000u);
    EXPECT_EQ(chip.CurrAgileFreqArraySet(2, nullptr, 0), 1u);
    EXPECT_EQ(chip.AgileTableGet(), 0u);
    EXPECT_EQ(chip.ConfigSet(9), 1u);
  });
}

// The supply's sensor output is on for the binned rows 4 and 6 only.
TEST_F(Imx403, TheSupplysSensorOutputFollowsTheBinnedRows) {
  camera::testing::MiscOutputCalls recorder;
  With([&](CImageSensorIMX403& chip) {
    for (uint32_t index : {4u, 0u, 6u, 7u}) ASSERT_EQ(chip.ConfigSet(index), 0u) << index;
  });
  std::vector<std::vector<uint32_t>> const& calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 4u);
  uint32_t const on[4] = {1, 0, 1, 0};
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(calls[k], (std::vector<uint32_t>{3, 0, on[k], 0})) << k;
}

TEST_F(Imx403, LinkRateRequestsWhileStreaming) {
  With([&](CImageSensorIMX403& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(0xFFFF), 0u);  // off: no rate written
    EXPECT_EQ(WriteOf(0x0528), 0u);
    EXPECT_EQ(Word(0x0525), 0x0101u);
    EXPECT_EQ(Reg(0x0550), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.MipiFreqConfigSet(38000), 0u);  // any distance
    EXPECT_TRUE(Logged("MipiFreqConfigSet: DEBUG Override: frequency (Hz): 7600000000"));
    EXPECT_EQ(Word(0x0528), 38000u);
    EXPECT_EQ(Reg(0x0550), 1u);
    EXPECT_EQ(chip.MipiFreqConfigSet(4096), 1u);
    EXPECT_EQ(chip.MipiFreqConfigSet(7), 1u);
    EXPECT_EQ(chip.LinkOverrideGet(), 38000u);
    // A repeated index sends nothing once the tables are caught up.
    EXPECT_EQ(chip.MipiFreqConfigSet(2), 0u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(2), 0u);
    EXPECT_TRUE(Written().empty());
    // Off, then the next initialisation writes 0x0550 = 0 and no rate.
    EXPECT_EQ(chip.MipiFreqConfigSet(0xFFFF), 0u);
    chip.StreamingStop();
    EXPECT_FALSE(chip.IsStreaming());
    ClearWrites();
    ASSERT_EQ(chip.InitSettingsSet(0), 0);
    EXPECT_EQ(Reg(0x0550), 0u);
    EXPECT_EQ(WriteOf(0x0528), 0u);
  });
}

TEST_F(Imx403, FrameRatesAndExposures) {
  With([&](CImageSensorIMX403& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(chip.FrameRateSet(15357), 15357u);
    EXPECT_EQ(chip.FrameLengthGet(), 6715u);
    EXPECT_EQ(Reg(0x0155), 0u);
    EXPECT_EQ(Word(0x0156), 6714u);
    EXPECT_EQ(chip.FrameRateSet(100), 256u);
    EXPECT_EQ(chip.FrameLengthGet(), 402843u);
    EXPECT_EQ(Reg(0x0155), 6u);
    EXPECT_EQ(Word(0x0156), 0x259Au);
    EXPECT_EQ(chip.SensorShutterValueQuery(0), 47008u);
    EXPECT_EQ(chip.MinEITGet(0), 47008u);
    EXPECT_EQ(chip.FineIntegrationGet(9), 0u);
    EXPECT_EQ(chip.GetMinVSizeForBracketing(), 8056u);
    struct Case {
      uint32_t frame, exposure, lines;
    } const cases[] = {
        {6716, 1000, 2},                      // below the fine integration
        {6716, 6496 + 2532 * 101, 100},       // even
        {6716, 0xFFFFFFFF, 6716 - 64},        // the frame's limit
        {20, 6496 + 2532 * 100, 2},           // a frame shorter than the margin
        {70000, 6496 + 2532 * 69000, 69000},  // beyond 16 bits
    };
    for (Case const& c : cases) {
      EXPECT_EQ(chip.ExposureWithTotalVUpdate(c.frame, c.exposure), 0u) << c.exposure;
      EXPECT_EQ(Triple(0x014D), c.lines) << c.exposure;
    }
    ASSERT_EQ(chip.ConfigSet(1), 0u);
    EXPECT_EQ(chip.GetMinVSizeForBracketing(), 13428u);
  });
}

// Each configuration's own frame length, fastest rate and fine integration
// as the sensor sees them: the longest short exposure is half the frame
// less 64 lines (in the configuration's step), a rate above the fastest is
// held at it, and the shortest exposure is 16 lines past the fine time.
TEST_F(Imx403, EachConfigurationsFrameRateAndFineTime) {
  struct Case {
    uint32_t config, longest;
    uint16_t fastest;
    uint32_t shortest;
  } const cases[] = {
      {0, (6716 / 2 - 64) & 0x7FFFE, 15357, 6496 + 16 * 2532},
      {3, (5728 / 2 - 64) & 0x7FFFE, 7677, 0 + 16 * 5936},
      {4, (1716 / 2 - 64) & 0x7FFFC, 61437, 6456 + 16 * 2476},
      {7, (13428 / 2 - 64) & 0x7FFFE, 7672, 6456 + 16 * 2532},
  };
  With([&](CImageSensorIMX403& chip) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.config);
      ASSERT_EQ(chip.ConfigSet(c.config), 0u);
      EXPECT_EQ(chip.ExposureUpdate(0xFFFFFFFF), 0u);
      EXPECT_EQ(Triple(0x014D), c.longest);
      EXPECT_EQ(chip.SensorShutterValueQuery(0), c.shortest);
      EXPECT_EQ(chip.FrameRateSet(0xFFFF), c.fastest);
    }
  });
}

// The read-out window and the quiet time that follows it.
TEST_F(Imx403, QuietTimesFollowTheReadOutWindow) {
  With([&](CImageSensorIMX403& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_TRUE(chip.QuietTimePendingGet());
    chip.UpdateQuietTime();
    EXPECT_FALSE(chip.QuietTimePendingGet());
    EXPECT_EQ(Quiet(), (std::vector<uint32_t>{8, 164, 4, 3384, 8, 8, 4, 4}));
    // Nothing pending: nothing written.
    ClearWrites();
    chip.UpdateQuietTime();
    EXPECT_TRUE(Written().empty());
    chip.ReadOutSizeSet(true, 0, 0, 1000, 1999, false);
    EXPECT_EQ(Word(0x0164), 992u);
    EXPECT_EQ(Word(0x0166), 2007u);
    EXPECT_EQ(Word(0x017A), 1016u);
    chip.ReadOutSizeSet(false, 0, 0, 0, 0, false);
    chip.ReadOutSizeSet(true, 0, 0, 1000, 1999, true);
    EXPECT_EQ(Word(0x017A), 1000u);
    chip.UpdateQuietTime();
    EXPECT_EQ(Triple(0x03C1), 1096u);
    EXPECT_EQ(Triple(0x03C5), 2296u);
    // The same window twice writes once.
    ClearWrites();
    chip.ReadOutSizeSet(true, 0, 0, 1000, 1999, true);
    EXPECT_TRUE(Written().empty());
    // Host windows upside down or past the last row: nothing written.
    for (auto w : {std::pair<uint16_t, uint16_t>{100, 99}, {0, 3176}, {0xFFFF, 0xFFFF}}) {
      ClearWrites();
      chip.ReadOutSizeSet(true, 0, 0, w.first, w.second, false);
      EXPECT_TRUE(Written().empty()) << w.first << "-" << w.second;
    }
    // A late flush: the window is not remembered and the quiet time stays
    // pending, so both are written again once the bus takes them.
    camera::testing::gMargin = 0;
    chip.ReadOutSizeSet(true, 0, 0, 2000, 2999, true);
    EXPECT_FALSE(chip.QuietTimePendingGet());
    chip.ReadOutSizeSet(false, 0, 0, 0, 0, false);
    EXPECT_FALSE(chip.QuietTimePendingGet());
    camera::testing::gMargin = 0xFFFFFFFF;
    chip.ReadOutSizeSet(true, 0, 0, 2000, 2999, true);
    EXPECT_TRUE(chip.QuietTimePendingGet());
    camera::testing::gMargin = 0;
    chip.UpdateQuietTime();
    EXPECT_TRUE(chip.QuietTimePendingGet());
    camera::testing::gMargin = 0xFFFFFFFF;
    chip.UpdateQuietTime();
    EXPECT_FALSE(chip.QuietTimePendingGet());
    EXPECT_EQ(Triple(0x03C5), 2296u);  // the rows, not the place, count
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    EXPECT_EQ(Word(0x0160), 400u);
    EXPECT_EQ(Word(0x0162), 2775u);
    EXPECT_EQ(Word(0x017A), 1188u);
    chip.UpdateQuietTime();
    EXPECT_EQ(Triple(0x03B5), 184u);
    EXPECT_EQ(Triple(0x03C5), 1396u);
    // A binned configuration takes no host window.
    ClearWrites();
    chip.ReadOutSizeSet(true, 0, 0, 100, 200, false);
    EXPECT_TRUE(Written().empty());
    ASSERT_EQ(chip.ConfigSet(7), 0u);
    EXPECT_EQ(Word(0x0160), 64u);
    EXPECT_EQ(Word(0x0162), 3111u);
    EXPECT_EQ(Word(0x0176), 12u);
    EXPECT_EQ(Word(0x017A), 3024u);
  });
}

TEST_F(Imx403, SynchronisationTemperatureAndFrameSkip) {
  With([&](CImageSensorIMX403& chip) {
    struct Case {
      eImageSensorMultiSync mode;
      uint8_t r0108, r0109;
      uint32_t r0151;
      uint8_t r6F26;
      bool wrote6F25;
    } const cases[] = {{kSyncMaster, 2, 1, 40, 0, true},
                       {kSyncSlave, 3, 0, 0, 1, false},
                       {kSyncSlaveAlt, 3, 0, 0, 1, false},
                       {kSyncNone, 0, 0, 0, 1, true}};
    for (Case const& c : cases) {
      chip.SetSyncMode(c.mode);
      ClearWrites();
      ASSERT_EQ(chip.ConfigSet(0), 0u);
      EXPECT_EQ(Reg(0x0108), c.r0108) << c.mode;
      EXPECT_EQ(Reg(0x0109), c.r0109) << c.mode;
      EXPECT_EQ(Triple(0x0151), c.r0151) << c.mode;
      EXPECT_EQ(Reg(0x6F26), c.r6F26) << c.mode;
      EXPECT_EQ(WriteOf(0x6F25) != 0, c.wrote6F25) << c.mode;
    }
    // A word of 1000 is 41.29 degrees (read idle with the sensor woken).
    sensor.Set(0x012A, 0x03), sensor.Set(0x012B, 0xE8);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 41);
    EXPECT_NEAR(chip.TemperatureGet(), 41.29f, 0.01f);
    // The strobe pulse within its registers, a delay past the frame logged.
    yomble::testing::Clear();
    chip.FlashOutPulseConfig(1e9f, 1e12f);
    EXPECT_EQ(Triple(0x0359), 0xFFFFFFu);
    EXPECT_EQ(Triple(0x0365), 0x1FFFFFu);
    EXPECT_TRUE(Logged("Delay time too long"));
    chip.FlashOutPulseConfig(0.0f, 0.0f);
    EXPECT_EQ(Triple(0x0359), 2u);
    EXPECT_EQ(Triple(0x0365), 0u);
    chip.FrameSkipIntervalSet(0x1203);
    EXPECT_EQ(Reg(0x0110), 0x03u);
  });
}


// The phase-detection view: the SIFR configurations report 3168 and 3024
// (their doubled heights halved), the binned ones a binning factor of 2;
// a configuration past the table the base's zeroed record.
TEST_F(Imx403, PhaseDetectionViewAndThumbnails) {
  struct Case {
    uint32_t config;
    int32_t y, width, height, bin;
    uint32_t photo;
  } const cases[] = {{0, 0, 4224, 3176, 1, 1}, {1, 4, 4224, 3168, 1, 1}, {7, 64 + 12, 4224, 3024, 1, 0},
                     {4, 400, 4224, 2376, 2, 0}, {8, 80, 4032, 3024, 1, 1}};
  With([&](CImageSensorIMX403& chip) {
    CImageSensor const& base = chip;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.config);
      PDAF::Sensor s{};
      EXPECT_EQ(base.PDAFInfoGet(c.config, &s), c.photo);
      EXPECT_EQ(s.descr, PDAF::SensorDescr::Get(3));
      EXPECT_EQ(s.unit, nullptr);  // an old layout has no parser to give the blocks
      EXPECT_EQ(s.y, c.y);
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
      EXPECT_EQ(s.binY, c.bin);
    }
    PDAF::Sensor s{};
    s.height = 9;
    EXPECT_EQ(base.PDAFInfoGet(9, &s), 0u);
    EXPECT_EQ(s.height, 0);
    // Its own descriptor's focus sites: 524 x 394 for each vertical half,
    // 262 x 788 for each horizontal one.
    EXPECT_EQ(base.FocusPixelMaxCountGet(true), 2u * 524 * 394 + 2u * 262 * 788);
    // Thumbnails: divisors 8 and 8 from the start; the divisor words go to
    // the sensor only while thumbnail 1 is on.
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    uint32_t h = 0, v = 0, w = 0, t = 0;
    base.ThumbnailGet(0, &h, &v, &w, &t);
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(w, 528u);
    EXPECT_EQ(t, 397u);
    EXPECT_EQ(chip.StreamInfoGet(0)[1].width, 264u);
    EXPECT_EQ(chip.StreamInfoGet(0)[2].size, (2u * 528 & 0x1FFFC) * (397 & 0xFFFE));
    ClearWrites();
    ASSERT_EQ(static_cast<CImageSensor&>(chip).ThumbnailSet(4, 4), 0u);
    EXPECT_EQ(WriteOf(0x01D1), 0u);
    EXPECT_EQ(chip.StreamInfoGet(0)[1].width, 528u);
    ASSERT_EQ(chip.ThumbnailEnable(1, true), 0u);
    EXPECT_EQ(Reg(0x01D0), 1u);
    ASSERT_EQ(chip.ThumbnailSet(16, 12), 0u);
    EXPECT_EQ(Word(0x01D1), 16u * 256 + 12);
    EXPECT_EQ(Word(0x01DD), 16u * 256 + 12);
    // A kind past 3 is refused and writes nothing; a zero divisor gives
    // empty sizes.
    ClearWrites();
    EXPECT_EQ(chip.ThumbnailEnable(4, true), 1u);
    EXPECT_TRUE(Written().empty());
    ASSERT_EQ(chip.ThumbnailSet(0, 0), 0u);
    EXPECT_EQ(chip.StreamInfoGet(0)[1].size, 0u);
  });
}

// The phase-detection blocks come from the parser of an indexed memory
// (the fixed layout's here), anywhere in the 6,144 bytes: each runs to the
// image's end; a block cut by the end leaves no unit.
TEST_F(Imx403, PhaseDetectionCalibrationFromTheParsersBlocks) {
  PDAF::SensorDescr const* d = PDAF::SensorDescr::Get(3);
  pdaf_testing::Blocks b(*d);
  b.GainMap(0, 12, 0, 96, 1000);    // H0
  b.GainMap(288, 12, 1, 96, 2000);  // V1
  b.XtalkStream(d->calib.hvd.xtalkOffset[5], d->calib.hvd.xtalkPhase[5], 12, -16);  // H1 LEFT
  struct Case {
    uint16_t gain, xtalk;
    bool decoded;
  } const cases[] = {{0x1400, 0x1700, true}, {6144 - 576, 0x1000, true}, {6144 - 575, 0x1000, false},
                     {0x1000, 6144 - 119, false}, {0xFFF0, 0x1000, false}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.gain);
      std::vector<uint8_t> image = camera::testing::NewLayoutImage(25, 0x3040);
      image.resize(6144);
      image[18] = static_cast<uint8_t>(c.gain);
      image[19] = static_cast<uint8_t>(c.gain >> 8);
      image[20] = static_cast<uint8_t>(c.xtalk);
      image[21] = static_cast<uint8_t>(c.xtalk >> 8);
      for (size_t k = 0; k < b.nvm1.size() && c.gain + k < image.size(); ++k) image[c.gain + k] = b.nvm1[k];
      for (size_t k = 0; k < b.nvm2.size() && c.xtalk + k < image.size(); ++k) image[c.xtalk + k] = b.nvm2[k];
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX403& chip) {
        ASSERT_NE(chip.NvmParserGet(), nullptr);
        CImageSensor const& base = chip;
        PDAF::Sensor s{};
        base.PDAFInfoGet(0, &s);
        EXPECT_EQ(s.descr, d);
        if (!c.decoded) {
          EXPECT_EQ(s.unit, nullptr);
          return;
        }
        ASSERT_NE(s.unit, nullptr);
        for (int k = 0; k < PDAF::kGainNodes; ++k) {
          ASSERT_EQ(s.unit->gain[PDAF::H0][k], 1000) << k;
          ASSERT_EQ(s.unit->gain[PDAF::V1][k], 2000) << k;
          ASSERT_EQ(s.unit->gain[PDAF::V0][k], 0) << k;
        }
        for (int k = 0; k < PDAF::kXtalkNodes; ++k) ASSERT_EQ(s.unit->xtalk[PDAF::H1][PDAF::LEFT][k], -16) << k;
      });
    }
  });
}

// The board record of channel 0: its lane-polarity word goes to 0x05D4
// before training and its output level answers a level of 0xFFFF; without
// a record nothing is swapped and the level is 400 mV. Levels off the
// 25 mV steps or outside 200-450 are refused and change nothing.
TEST_F(Imx403, TheBoardRecordsPolarityAndOutputLevel) {
  static unsigned long asked = ~0ul;
  CSensorPower::services.linkGet = [](unsigned long channel, sSensorBoardLink* link) {
    asked = channel;
    link->lanePolarity = 0x1A5;
    link->outputMv = 350;
    return true;
  };
  sensor.TrainAfter(1);
  sensor.Set(0x05C4, 0x4D);
  With([&](CImageSensorIMX403& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.LpdpLinkTraining(), 0u);
    EXPECT_EQ(asked, 0u);
    EXPECT_EQ(Reg(0x05D4), 0xA5);
    // The board's 350 mV as the swing code (350 - 100) / 25 on both lanes,
    // the fixed 2 beside them, and the training pairs.
    EXPECT_EQ(Reg(0x0518), 10u);
    EXPECT_EQ(Reg(0x0519), 10u);
    EXPECT_EQ(Reg(0x051A), 2u);
    EXPECT_EQ(Reg(0x051B), 2u);
    EXPECT_EQ(Reg(0x052C), 0x21u);
    EXPECT_EQ(Reg(0x051D), 0x00u);
    EXPECT_EQ(Reg(0x0524), 0x01u);
    EXPECT_TRUE(Logged("FullLinkTraining: Swap Pol: 0x1a5,  Line: "));
    EXPECT_EQ(chip.SensorHsOutputLevelSet(0xFFFF), 0u);
    EXPECT_EQ(chip.HsOutputLevelGet(), 350u);
    EXPECT_TRUE(Logged("LPDP output level == 0xFFFF: using default: 350 mV."));
    for (uint16_t bad : {0u, 199u, 210u, 475u, 0xFFFEu}) {
      EXPECT_EQ(chip.SensorHsOutputLevelSet(bad), 1u) << bad;
      EXPECT_EQ(chip.HsOutputLevelGet(), 350u) << bad;
    }
    EXPECT_TRUE(Logged("ERROR: LPDP Illegal Set Output Level: 210 mV"));
    EXPECT_EQ(chip.SensorHsOutputLevelSet(225), 0u);
    EXPECT_EQ(chip.HsOutputLevelGet(), 225u);
    // No board record: no swap, 400 mV.
    CSensorPower::services.linkGet = nullptr;
    sensor.Set(0x05D4, 0);
    EXPECT_EQ(chip.LpdpLinkTraining(), 0u);
    EXPECT_EQ(Reg(0x05D4), 0u);
    EXPECT_EQ(chip.SensorHsOutputLevelSet(0xFFFF), 0u);
    EXPECT_EQ(chip.HsOutputLevelGet(), 400u);
  });
  CSensorPower::services = {};
}

// The module's lens-shading grid through the sectioned parser (this chip's
// indexed memories always have one): a shading section of version 2 gives
// the 17 x 13 grid (884 bytes, its nodes' positions), of version 1 the
// IMX343's 15 x 11, each with the section's check; a memory without a
// shading section the 15 x 11 grid and the check 0 (the parser's 1 for a
// missing section is no grid); an old memory the 15 x 11 grid, the check 0
// and nothing copied, even when its block at 96 would pass the IMX343's
// sum.
TEST_F(Imx403, TheLensShadingGridFollowsTheLayoutAndTheSection) {
  constexpr size_t kAt = 0x400;
  auto sectioned = [](uint8_t version, size_t crcBytes, bool goodCrc) {
    fixtures::CalibrationImage m(6144);
    m.Sectioned(2);
    m.U16(6, 0x40);
    m.BuildInfoH2(0x40, 2, 44, 1, 1, 0x30, 1);
    if (version) {
      m.U16(10, kAt);
      m.U8(kAt, static_cast<uint8_t>(version << 2 | 1));
      if (version == 2) {  // its grid's size in bytes 2 and 3
        m.U8(kAt + 2, 17);
        m.U8(kAt + 3, 13);
      }
      for (size_t k = 4; k < 4 + crcBytes; ++k) m.U8(kAt + k, static_cast<uint8_t>(k * 13));
      uint8_t const crc = fixtures::Crc8(m.bytes.data() + kAt + 2, crcBytes);
      m.U8(kAt + 1, goodCrc ? crc : static_cast<uint8_t>(crc ^ 1));
    }
    return m;
  };
  fixtures::CalibrationImage old(6144);
  old.bytes = camera::testing::OldLayoutImage();
  old.bytes.resize(6144);
  old.U8(96, 0x03);
  uint8_t sum = 0;
  for (size_t k = 0; k < 660; ++k) {
    old.U8(99 + k, static_cast<uint8_t>(k));
    sum = static_cast<uint8_t>(sum + k);
  }
  old.U8(759, static_cast<uint8_t>(-sum));
  struct Case {
    char const* what;
    fixtures::CalibrationImage image;
    uint8_t columns, rows;
    uint16_t size;
    uint8_t valid;
    bool copied;
  };
  Case const cases[] = {
      {"version 2", sectioned(2, 886, true), 17, 13, 884, 1, true},
      {"version 2, a wrong CRC", sectioned(2, 886, false), 17, 13, 884, 0, true},
      {"version 1", sectioned(1, 662, true), 15, 11, 660, 1, true},
      {"no shading section", sectioned(0, 0, true), 15, 11, 660, 0, false},
      {"old", old, 15, 11, 660, 0, false},
  };
  float const x17[17] = {0.01f, 0.03f, 0.05f, 0.1f, 0.18f, 0.26f, 0.34f, 0.42f, 0.5f,
                         0.58f, 0.66f, 0.74f, 0.82f, 0.9f, 0.95f, 0.97f, 0.99f};
  float const y13[13] = {0.01f, 0.04f, 0.07f, 0.14f, 0.26f, 0.38f, 0.5f, 0.62f, 0.74f, 0.86f, 0.93f, 0.96f, 0.99f};
  float const x15[15] = {0.01f, 0.04f, 0.12f, 0.2f, 0.28f, 0.36f, 0.43f, 0.5f,
                         0.57f, 0.64f, 0.72f, 0.8f, 0.88f, 0.96f, 0.99f};
  float const y11[11] = {0.01f, 0.05f, 0.17f, 0.28f, 0.4f, 0.5f, 0.6f, 0.72f, 0.83f, 0.95f, 0.99f};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sensor.Image(c.image.bytes);
      Found(smb, [&](CImageSensorIMX403& chip) {
        uint8_t columns = 0, rows = 0;
        uint16_t size = 0;
        chip.PerModuleLSCInfoGet(&columns, &rows, &size);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(size, c.size);
        std::vector<uint8_t> grid(885, 0xEE);
        float x[18], y[14];
        std::fill(std::begin(x), std::end(x), -1.0f);
        std::fill(std::begin(y), std::end(y), -1.0f);
        uint8_t valid = 9;
        chip.PerModuleLSCGet(&valid, grid.data(), x, y);
        EXPECT_EQ(valid, c.valid);
        for (size_t k = 0; k < grid.size(); ++k) {
          uint8_t const want = k >= c.size ? 0xEE : !c.copied ? (c.image.bytes[0] == 0xFE ? 0 : 0xEE)
                                                               : c.image.bytes[kAt + 4 + k];
          ASSERT_EQ(grid[k], want) << "byte " << k;
        }
        bool const large = c.columns == 17;
        for (size_t k = 0; k < 18; ++k) {
          EXPECT_EQ(x[k], k < c.columns ? (large ? x17[k] : x15[k]) : -1.0f) << "x " << k;
        }
        for (size_t k = 0; k < 14; ++k) {
          EXPECT_EQ(y[k], k < c.rows ? (large ? y13[k] : y11[k]) : -1.0f) << "y " << k;
        }
      });
    }
  });
}

}  // namespace

namespace {

// A calibration image whose defect sections lie 0x500 above the
// IMX343's: one single pixel in section 1 at 0x1001 / 0x100B, a decoy
// where the IMX343 keeps its sections, and the colour-filter byte.
class Imx403Memory : public Imx403 {
 protected:
  Imx403Memory() {
    std::vector<uint8_t> image = camera::testing::OldLayoutImage();
    image.resize(6144);
    image[0x1001] = 1;
    uint32_t pos = 0x100B * 8;
    camera::testing::PutBits(image, pos, (100u + 8) << 12 | (200u + 28), 27);
    image[0xB01] = 1;
    pos = 0xB0B * 8;
    camera::testing::PutBits(image, pos, (300u + 8) << 12 | (400u + 12), 27);
    image[6114] = 3 << 3;  // colour filter kind 3
    sensor.Image(image);
  }
};

}  // namespace

// The defect list comes from the sections at 0x1000 with rows counted
// from 28 above the array; the IMX343's place is not read. The colour
// filter's kind 3 gives process 5 in the module record the host reads.
TEST_F(Imx403Memory, DefectsAndColourFilterFromThisChipsMemory) {
  yomble::testing::Clear();
  With([&](CImageSensorIMX403& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    uint32_t count = 0;
    sCIspStaticDPCData records[4] = {};
    chip.StaticDefectTableGet(0, nullptr, &count, records);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(records[0].col, 100u);
    EXPECT_EQ(records[0].row, 200u);
    sCImageSensorInfo info{};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.module.colorFilterProcess, 5u);
    EXPECT_EQ(info.module.tail[133 - 92], 0u);
    EXPECT_TRUE(Logged("IMX403:colorFilterType = 3 process = 5\n"));
    EXPECT_TRUE(Logged("IMX403:lscVersion = 0x0\n"));
    EXPECT_TRUE(Logged("ConfigUpdate Sensor Clock: 8800000  LINE: "));
  });
}

// In a binned configuration the third quiet time stays 4 while the rows
// left out number fewer than 330, and the stop takes the link down.
TEST_F(Imx403, TheBinnedQuietTimeThresholdAndTheStop) {
  With([&](CImageSensorIMX403& chip) {
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    uint32_t const height = chip.RoiHeightGet();
    ASSERT_EQ(height, 2376u);
    EXPECT_EQ(chip.ComputeQuietTime(height - 320, false), 0u);
    EXPECT_EQ(chip.QuietTimeGet(2), 4u);
    EXPECT_EQ(chip.ComputeQuietTime(height - 340, false), 0u);
    EXPECT_EQ(chip.QuietTimeGet(2), (170u + 28) / 2 & ~3u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    sensor.Set(0x0500, 0x01), sensor.Set(0x0510, 0x01);
    EXPECT_EQ(chip.StreamingStop(), 0u);
    EXPECT_EQ(Reg(0x0100), 0u);
    EXPECT_EQ(Reg(0x0500), 0u);
    EXPECT_EQ(Reg(0x0510), 0u);
  });
}

// The three-value stream start: the exposure and gain first, 0x0100 = 1
// also for a slave, the start logged with its exposure; in a SIFR
// configuration the quiet time is due again afterwards.
TEST_F(Imx403, TheStreamStartWithExposureStartsEveryMode) {
  With([&](CImageSensorIMX403& chip) {
    chip.SetSyncMode(kSyncSlave);
    ASSERT_EQ(chip.ConfigSet(1), 0u);
    chip.UpdateQuietTime();
    ASSERT_FALSE(chip.QuietTimePendingGet());
    yomble::testing::Clear();
    ClearWrites();
    EXPECT_EQ(chip.StreamingStart(13428, 100000, 512), 0u);
    EXPECT_EQ(Reg(0x0100), 0x01u);
    EXPECT_EQ(WriteOf(0x71C3), 0u);
    EXPECT_TRUE(chip.IsStreaming());
    EXPECT_TRUE(chip.QuietTimePendingGet());
    EXPECT_TRUE(Logged("IMX403: StreamingStart: exp: 0x186a0\n"));
    // The SIFR read-out's offsets the capture places the sub-frame by.
    CImageSensor& base = chip;
    EXPECT_EQ(base.OffsetForSifrRDHeightGet(), 185u);
    EXPECT_EQ(base.SifrReadoutOffsetQuery(17), 32u);
    EXPECT_EQ(Triple(0x014D), (100000u - 6496) / 2532 & 0x7FFFE);
  });
}

// While streaming the thermometer is only read, unless the base asks for
// idle-style reads: then the sensor is woken for it as when idle.
TEST_F(Imx403, TheIdleReadFlagWakesTheThermometerWhileStreaming) {
  With([&](CImageSensorIMX403& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ClearWrites();
    chip.SensorTemperatureReadGet();
    EXPECT_EQ(WriteOf(0x0510), 0u);
    EXPECT_EQ(WriteOf(0x0129), 1u);
    chip.IdleTemperatureReadSet(true);
    ClearWrites();
    chip.SensorTemperatureReadGet();
    EXPECT_EQ(WriteOf(0x0510), 2u);
    EXPECT_EQ(WriteOf(0x0129), 2u);
  });
}
