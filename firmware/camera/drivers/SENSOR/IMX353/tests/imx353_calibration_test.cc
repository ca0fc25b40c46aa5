// The IMX353 offers every memory to the sectioned parser and gives each
// the sixth fixed layout's parser: on a supported board its module record
// comes from the memory's sections, elsewhere that parser reads an indexed
// memory.
#include <algorithm>
#include <cstring>
#include <string>

#include "calibration_image.h"
#include "camera/imx353.h"
#include "camera/nvm_parser_base.h"
#include "camera/nvm_parser_dual.h"
#include "camera/nvm_parser_fixed.h"
#include "camera/pdaf_sensor.h"
#include "link_sensor_rig.h"
#include "pdaf_calibration.h"

namespace {

using fixtures::CalibrationImage;

class Imx353Calibration : public camera::testing::LinkSensorRig<CImageSensorIMX353> {
 protected:
  Imx353Calibration()
      : LinkSensorRig(0x0353, 2, CImageSensorIMX353::kAddress353, &CImageSensorIMX353::IsAttached) {}
  ~Imx353Calibration() override { CNVMParserDualCamera::BoardIdSet(0); }
};

// A revision-2 sectioned memory: build information (plant 11, lens code
// 0xA) and a format-2 colour section.
CalibrationImage Sectioned() {
  CalibrationImage m;
  m.Sectioned(2);
  m.U16(6, 0x40);
  m.BuildInfoH2(0x40, 2, 44, 1, 11, 0x30, 1, 0xA123);
  m.U16(8, 0x100);
  m.U8(0x100, 1);
  m.U16(0x102, 0x0400);
  m.U16(0x10E, 0x0100);
  return m;
}

// The old layout's focus limits as stored, from the block at 89 (bit 1
// of byte 80): no 1024 offset, the macro 2047 when both its bytes are 0.
TEST_F(Imx353Calibration, TheOldLayoutsFocusLimitsAsStored) {
  struct Case {
    uint16_t infinity, macro, macroWord;
  } const cases[] = {{0x0123, 0x0000, 2047}, {0x0123, 0x0456, 0x0456}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      CalibrationImage old;
      old.U8(0, 0x01);
      old.U8(80, 0x02);
      old.U8(89, static_cast<uint8_t>(c.infinity >> 8)), old.U8(90, static_cast<uint8_t>(c.infinity));
      old.U8(91, static_cast<uint8_t>(c.macro >> 8)), old.U8(92, static_cast<uint8_t>(c.macro));
      sensor.Image(old.bytes);
      Found(smb, [&](CImageSensorIMX353& chip) {
        sCImageSensorInfo info{};
        chip.InfoGet(&info);
        uint16_t limits[3];
        std::memcpy(limits, info.module.driverWords + CNVMParserBase::kModuleAFLimitWord, sizeof limits);
        EXPECT_EQ(limits[0], c.infinity);
        EXPECT_EQ(limits[1], c.macroWord);
        EXPECT_EQ(limits[2], 0);
      });
    }
  });
}

// An old-layout memory takes the fixed layout's parser too (the IMX343's
// takes none), so the aperture record its loaders filled reaches the lens
// control.
TEST_F(Imx353Calibration, AnOldLayoutTakesTheFixedLayoutsParserToo) {
  sensor.Image(camera::testing::OldLayoutImage());
  With([&](CImageSensorIMX353& chip) {
    EXPECT_FALSE(chip.NvmNewLayoutGet());
    EXPECT_EQ(chip.NvmSectionedParserGet(), nullptr);
    EXPECT_NE(chip.NvmParserGet(), nullptr);
    sApsCalData a{};
    EXPECT_EQ(chip.ApsCalDataGet(&a), 0u);
  });
}

TEST_F(Imx353Calibration, ASupportedBoardReadsTheSectionsAndAnotherTheFixedLayout) {
  Session([&](CSMBusController* smb) {
    CNVMParserDualCamera::BoardIdSet(164);
    sensor.Image(Sectioned().bytes);
    Found(smb, [&](CImageSensorIMX353& chip) {
      ASSERT_NE(chip.NvmSectionedParserGet(), nullptr);
      EXPECT_STREQ(chip.NvmSectionedParserGet()->Name(), "ICNVM");  // "SensorNVM" becomes "NVM"
      ASSERT_NE(chip.NvmParserGet(), nullptr);  // the fixed layout's, made all the same
      sCImageSensorInfo info{};
      chip.InfoGet(&info);
      EXPECT_EQ(info.module.integrator, 11);
      EXPECT_EQ(info.module.lens, 0xA);
      EXPECT_EQ(info.module.colorCal[0], 0x0400 * 8);  // A R/G, the record's first
      uint16_t limits[2];
      std::memcpy(limits, info.module.driverWords + CNVMParserBase::kModuleAFLimitWord, sizeof limits);
      EXPECT_EQ(limits[0], 0x0500);  // project 44: +1024
      EXPECT_EQ(limits[1], 1024);
      sDistortionCalData d{};
      EXPECT_EQ(chip.DistortionCalDataGet(&d), 1u);
      // The sectioned memory's colour-filter process.
      EXPECT_EQ(info.module.colorFilterProcess, 3);
      EXPECT_TRUE(Logged("IMX353:colorFilterType = 0 process = 3\n"));
    });
    // Board 165: not supported; the fixed layout reads the same memory's
    // header words as block offsets and finds no build information there.
    CNVMParserDualCamera::BoardIdSet(165);
    Found(smb, [&](CImageSensorIMX353& chip) {
      EXPECT_EQ(chip.NvmSectionedParserGet(), nullptr);
      ASSERT_NE(chip.NvmParserGet(), nullptr);
      sCImageSensorInfo info{};
      chip.InfoGet(&info);
      EXPECT_NE(info.module.integrator, 11);
      EXPECT_NE(info.module.colorFilterProcess, 3);
    });
  });
}

// Without a sectioned parser the phase-detection blocks lie at 1984 and
// 2304 (its 312-byte gain block fits before the crosstalk) and decode with
// the chip's own descriptor. The view's binning and sizes are table C's
// whatever table runs (table B's configuration 6 is twice as tall); a
// window taller than the sensor reports half its height.
TEST_F(Imx353Calibration, PhaseDetectionCalibrationAndView) {
  PDAF::SensorDescr const* d = PDAF::SensorDescr::Get(1);
  pdaf_testing::Blocks b(*d);
  b.GainMap(0, 13, 1, 96, 1000);  // H0: the odd samples
  int32_t const index = d->calib.hhc.xtalkIndex[0];
  ASSERT_GE(index, 0);
  b.XtalkBlock(index, 9);
  std::vector<uint8_t> image = camera::testing::OldLayoutImage();
  std::copy(b.nvm1.begin(), b.nvm1.end(), image.begin() + CImageSensorIMX343::kOldGainBlock);
  std::copy(b.nvm2.begin(), b.nvm2.end(), image.begin() + CImageSensorIMX343::kOldXtalkBlock);
  sensor.Image(image);
  struct Case {
    uint32_t config;
    int32_t x, y, width, height, bin;
  } const cases[] = {{0, 0, 0, 4224, 3024, 1}, {6, 96, 0, 4032, 3024, 1}, {3, 0, 324, 4224, 2376, 2},
                     {9, 0, 0, 4224, 3024, 1}};
  With([&](CImageSensorIMX353& chip) {
    ASSERT_EQ(chip.NvmSectionedParserGet(), nullptr);
    ASSERT_EQ(chip.ConfigGet(6)->height, 6048u);  // table B runs
    CImageSensor const& base = chip;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.config);
      PDAF::Sensor s{};
      base.PDAFInfoGet(c.config, &s);
      EXPECT_EQ(s.descr, d);
      ASSERT_NE(s.unit, nullptr);
      EXPECT_EQ(s.x, c.x);
      EXPECT_EQ(s.y, c.y);
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
      EXPECT_EQ(s.binY, c.bin);
    }
    PDAF::Sensor s{};
    base.PDAFInfoGet(0, &s);
    for (int k = 0; k < PDAF::kGainNodes; ++k) {
      ASSERT_EQ(s.unit->gain[PDAF::H0][k], 1000) << k;
      ASSERT_EQ(s.unit->gain[PDAF::H1][k], 0) << k;
    }
    for (int k = 0; k < PDAF::kXtalkNodes; ++k) ASSERT_EQ(s.unit->xtalk[PDAF::H0][PDAF::ABOVE][k], 9) << k;
    for (uint32_t bad : {10u, 0xFFFFFFFFu}) {
      PDAF::Sensor z{};
      z.width = 5;
      EXPECT_EQ(base.PDAFInfoGet(bad, &z), 0u) << bad;
      EXPECT_EQ(z.width, 0) << bad;
    }
    EXPECT_EQ(base.PDAFInfoGet(0, nullptr), 0u);
    // Its own descriptor's focus sites: four patterns of 528 x 189.
    EXPECT_EQ(base.FocusPixelMaxCountGet(false), 4u * 528 * 189);
  });
}

// Another module's extrinsic record handed to the IMX353 is copied whole
// and the focus fit runs at once from the driver's records: its status is
// the call's. The aperture record is left as it was (the IMX343's own
// hand-over adjusts it; this chip's does not). No record: the fit runs on
// the record kept. Before any focal length: nothing finite, 1. The
// sixth-layout tele module on a board without the sectioned parser, its
// charts' third codes set apart (1300, 1400, 1550, 1700).
TEST_F(Imx353Calibration, AnExtrinsicRecordHandedInRunsTheFocusFit) {
  CalibrationImage m = fixtures::SixthLayoutTele();
  uint16_t const codes[4] = {1300, 1400, 1550, 1700};
  for (size_t k = 0; k < 4; ++k) m.U16(0x500 + 289 + 10 * k + 4, codes[k]);
  sensor.Image(m.bytes);
  With([&](CImageSensorIMX353& chip) {
    ASSERT_EQ(chip.NvmSectionedParserGet(), nullptr);
    sExtBaseCalData none{};
    EXPECT_EQ(chip.ExtBaseCalDataSet(&none), 1u);  // a focal length of 0
    EXPECT_EQ(chip.DacFromPflResultGet().slope, 0.0f);
    sExtBaseCalData model{};
    model.version = 0x9020;
    model.focus.efl_slope_a = 0.001, model.focus.efl_ref_a = 4.0, model.focus.ref_temp = 25;
    model.focus.ref_temp_b = 41.5, model.focus.efl_slope_b = 0.002;
    ASSERT_EQ(chip.ExtBaseCalDataSet(&model), 0u);
    EXPECT_EQ(chip.ExtBaseRecordGet().version, 0x9020u);
    sDacFromPflResult const fitted = chip.DacFromPflResultGet();
    EXPECT_LT(fitted.slope, 0.0f);  // the codes grow with the chart distance, the image distance shrinks
    EXPECT_EQ(chip.ApsCalGet().cal_temp, 0.0f);
    EXPECT_EQ(chip.ApsCalGet().eflModelTempCoe, 0.0f);
    ASSERT_EQ(chip.ExtBaseCalDataSet(nullptr), 0u);
    EXPECT_EQ(chip.DacFromPflResultGet().slope, fitted.slope);
    EXPECT_EQ(chip.DacFromPflResultGet().intercept, fitted.intercept);
  });
}

}  // namespace
