// The IMX343's calibration memory read over the I2C model and decoded by
// the calibration parsers: an indexed memory through the fixed-layout
// parser into the module record, the stabilisation and position-sensing
// records, shading, FPDC, distortion and extrinsic data; the project
// variant; an old memory without a parser; a memory whose offsets all
// point past its end; the phase-detection calibration of both layouts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "calibration_image.h"
#include "camera/imx343.h"
#include "camera/nvm_parser_base.h"
#include "camera/nvm_parser_fixed.h"
#include "camera/nvm_parser_wexto.h"
#include "camera/pdaf_sensor.h"
#include "link_sensor_rig.h"
#include "pdaf_calibration.h"

namespace {

using fixtures::CalibrationImage;

class Imx343Calibration : public camera::testing::LinkSensorRig<CImageSensorIMX343> {
 protected:
  Imx343Calibration()
      : LinkSensorRig(0x0343, 2, camdev::LinkSensor::kAddress, &CImageSensorIMX343::IsAttached) {}
};

// A tele module (project 24) of the sixth layout with a seventh-layout
// stabilisation block and common block, FPDC and every block the sensor
// driver asks for.
CalibrationImage TeleModule() {
  CalibrationImage m = fixtures::SixthLayoutTele();
  m.FPDC(0x6C0, 0xCAFE0001);
  m.Offset(CalibrationImage::kDorvaneCal, 0x800);
  m.U8(0x800, 7);
  m.F16(0x806, 1.0f);
  m.F16(0x81C, 1.0f);
  m.F16(0x81E, 1.0f);
  m.F16(0x808, 1.0f);
  m.F16(0x80A, 1.0f);
  m.F16(0x830, 1.0f);
  m.F16(0x836, 1.0f);
  m.Offset(CalibrationImage::kAPSCal, 0x900);
  m.U8(0x900, 17);
  return m;
}

TEST_F(Imx343Calibration, AnIndexedMemoryFillsTheModuleRecordAndTheCalibrationRecords) {
  CalibrationImage m = TeleModule();
  sensor.Image(m.bytes);
  With([&](CImageSensorIMX343& chip) {
    ASSERT_TRUE(chip.NvmNewLayoutGet());
    ASSERT_NE(chip.NvmParserGet(), nullptr);
    EXPECT_STREQ(chip.NvmParserGet()->Name(), "ICSensorNVM");
    sCImageSensorInfo info{};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    sCImageSensorModuleInfo const& r = info.module;
    // The six build-information fields in their order.
    EXPECT_EQ(r.integrator, 2);
    EXPECT_EQ(r.actuator, 3);
    EXPECT_EQ(r.lens, 2);
    EXPECT_EQ(r.irFilter, 7);
    uint16_t words[4];
    std::memcpy(words, r.driverWords + CNVMParserBase::kModuleDriverWord, sizeof words);
    EXPECT_EQ(words[0], 0x21);  // driver
    EXPECT_EQ(words[1], 0x30);  // camera build
    uint16_t limits[2];
    std::memcpy(limits, r.driverWords + CNVMParserBase::kModuleAFLimitWord, sizeof limits);
    EXPECT_EQ(limits[0], 0x0500);  // project 24: 0x0100 + 1024
    EXPECT_EQ(limits[1], 0x0700);
    // Colour in the record's order, as the other drivers keep it and the
    // capture reports it: A R/G, A B/G, D50 R/G, D50 B/G.
    EXPECT_EQ(r.colorCal[0], 0x0700 * 8);
    EXPECT_EQ(r.colorCal[1], 0x0600 * 8);
    EXPECT_EQ(r.colorCal[2], 0x0500 * 8);
    EXPECT_EQ(r.colorCal[3], 0x0400 * 8);
    sDualColorReCalData dual;
    std::memcpy(&dual, r.tail, sizeof dual);
    EXPECT_EQ(dual.mode, 1u);
    EXPECT_EQ(dual.rg[0], 0x1000);
    EXPECT_EQ(dual.aeRatio[0], 0.75f);

    EXPECT_TRUE(chip.LscValidGet());
    uint32_t version = 0, crc = 0;
    uCIspFPDCCoeff coefficients{};
    EXPECT_EQ(chip.FPDCCoeffsGet(&version, &coefficients, &crc), 0u);
    EXPECT_EQ(crc, 1u);
    EXPECT_EQ(coefficients.word[0], 0xCAFE0001u);
    sDistortionCalData d{};
    ASSERT_EQ(chip.DistortionCalDataGet(&d), 0u);
    EXPECT_EQ(d.version, 0xC305u);
    EXPECT_EQ(+d.efl, 4.25);
    // The capture and the lens control ask through the sensor's query.
    CImageSensor const& sensorView = chip;
    sDistortionCalData viaQuery{};
    ASSERT_EQ(sensorView.DistCalDataGet(&viaQuery), 0u);
    EXPECT_EQ(viaQuery.version, 0xC305u);
    EXPECT_EQ(+viaQuery.efl, 4.25);
    EXPECT_EQ(sensorView.DistCalDataGet(nullptr), 1u);
    sExtBaseCalData e{};
    ASSERT_EQ(chip.ExtBaseCalDataGet(&e), 0u);
    EXPECT_EQ(e.version, 0x9020u);
    EXPECT_EQ(+e.base.transX, -12.5);
    // Group B of the seventh layout: completed, its controller.
    EXPECT_EQ(chip.OisCalGet().flags & 0x48, 0x48);
    EXPECT_EQ(chip.OisCalGet().controllerVersion, 17u);
    // The same record through the sensor's calibration query (the lens
    // controller's hand-over reads it there); no destination: 1.
    sOisCalData ois{};
    ASSERT_EQ(chip.OisCalDataGet(&ois), 0u);
    EXPECT_EQ(ois.controllerVersion, 17u);
    EXPECT_EQ(ois.flags & 0x48, 0x48);
    EXPECT_EQ(chip.OisCalDataGet(nullptr), 1u);
    EXPECT_EQ(chip.ApsCalGet().controllerVersion, 9u);
    EXPECT_EQ(chip.ApsCalGet().cameraModule, 24);
  });
}

// The fit's input from the module: the charts at 400, 700, 1000 and 2000
// mm (not 1500), their third focus position; the parser's focus limits.
TEST_F(Imx343Calibration, TheFocusFitTakesItsChartsAndLimitsFromTheCalibration) {
  CalibrationImage m = TeleModule();
  sensor.Image(m.bytes);
  With([&](CImageSensorIMX343& chip) {
    sDistortionCalData d{};
    ASSERT_EQ(chip.DistortionCalDataGet(&d), 0u);
    sDacFromPflInput in{};
    ASSERT_EQ(chip.DacFromPFLInputGet(&in), 0u);
    int const charts[4] = {0, 1, 2, 4};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(in.dac[k], +d.chart[charts[k]].focus_dac[2]) << k;
      EXPECT_EQ(in.sensorTemp[k], +d.chart[charts[k]].focus_sensor_temp[2]) << k;
    }
    uint16_t lower = 0, upper = 0;
    ASSERT_EQ(chip.NvmParserGet()->GetAFLimits(&lower, &upper), 0u);
    EXPECT_EQ(in.lower, lower);
    EXPECT_EQ(in.upper, upper);
    EXPECT_FALSE(in.dacOffset);  // project 24
    EXPECT_EQ(chip.DacFromPFLInputGet(nullptr), 1u);
  });
}

// The focus fit's fields of the aperture record, from the module's own
// bytes by its project and layout: the calibration temperature (big-endian
// at 1784, / 256) for projects 25 and 26; the auxiliary temperature (signed
// Q8.8 at 1256) for 25, the calibration temperature otherwise; the peak
// codes (infinity, macro) little-endian at 104 in the newer layout,
// big-endian at 58 in the older, with 1024 for 24 and 25 (14 in the older
// layout is 25), none for other projects. Worked by hand: 0x2340 / 256 =
// 35.25; 0xF6C0 = -2368 / 256 = -9.25.
TEST_F(Imx343Calibration, TheFocusFitFieldsOfTheApertureRecordComeFromTheModulesBytes) {
  struct Case {
    char const* what;
    bool newLayout;
    uint8_t project;
    float calTemp, auxTemp;
    uint16_t infinity, macro;
  } const cases[] = {
      {"project 25, newer layout", true, 25, 35.25f, -9.25f, 0x0102 + 1024, 0x0304 + 1024},
      {"project 26, newer layout", true, 26, 35.25f, 35.25f, 0x0102, 0x0304},
      {"project 24, newer layout", true, 24, 0.0f, 0.0f, 0x0102 + 1024, 0x0304 + 1024},
      {"project 14, older layout", false, 14, 35.25f, -9.25f, 0x0201 + 1024, 0x0403 + 1024},
      {"project 26, older layout", false, 26, 35.25f, 35.25f, 0x0201, 0x0403},
      {"another project", true, 13, 0.0f, 0.0f, 0, 0},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = c.newLayout ? camera::testing::NewLayoutImage(c.project, 0x3041)
                                               : camera::testing::OldLayoutImage();
      if (!c.newLayout) image[1] = c.project;
      image[1784] = 0x23, image[1785] = 0x40;
      image[1256] = 0xF6, image[1257] = 0xC0;
      uint32_t const block = c.newLayout ? 104 : 58;
      image[block] = 0x02, image[block + 1] = 0x01, image[block + 2] = 0x04, image[block + 3] = 0x03;
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX343& chip) {
        sApsCalData const& a = chip.ApsCalGet();
        EXPECT_EQ(a.cal_temp, c.calTemp) << c.what;
        EXPECT_EQ(a.aux_temp_a, c.auxTemp) << c.what;
        EXPECT_EQ(a.peak_infinity, c.infinity) << c.what;
        EXPECT_EQ(a.peak_macro, c.macro) << c.what;
        // No module line writes these: they stay 0.
        EXPECT_EQ(a.sensor_temps[0], 0) << c.what;
        EXPECT_EQ(a.ref_distance_far, 0.0f) << c.what;
      });
    }
  });
}

// The aperture record field by field from a module's image, in both
// layouts and for each module line: 14 is loaded as 25 (the QB module),
// 26 (tele) and the pair 23 / 24 have places of their own, another
// project gets the fields every line shares. The IMX303 line's places
// that this chip's image does not name (coils, position table, sensor
// temperatures, model value 4) stay 0 although their bytes are set.
TEST_F(Imx343Calibration, TheApertureRecordsFieldsComeFromTheModulesImage) {
  struct Case {
    char const* what;
    bool newLayout;
    uint8_t project, choice;  // the focus range's selector byte (0, or 2 in the newer layout)
    uint8_t recorded;
    uint32_t kind;
    uint16_t id[4], stroke;
    uint32_t efl;
    float eflAlt, eflCorrected2, calTemp, auxA, auxB;
    uint16_t peakWord, peakInfinity, peakMacro;
    float peakDistance, chart0;
    uint16_t focusLow, focusHigh;
    uint8_t focusValid, highValid;
  } const cases[] = {
      {"project 14, older layout", false, 14, 0x03, 25, 4, {0x1112, 0x1314, 0, 0x1718}, 0x0201, 327680,
       262144.0f, 4.0f, 35.25f, -9.25f, -9.25f, 0x0410, 0x0201 + 1024, 0x0403 + 1024, 100.0f, 400.0f,
       0x1415 + 1024, 0x0506 + 1024, 1, 1},
      {"project 26, older layout", false, 26, 0x01, 26, 7, {0x0011, 0x1413, 0x1615, 0x1817}, 0x0201, 498073, 0,
       0, 35.25f, 35.25f, -9.25f, 0x0010, 0x0201, 0x0403, 400.0f, 402.0f, 0x0030, 0, 1, 0},
      {"project 25, newer layout", true, 25, 0x01, 25, 4, {0x1112, 0x1314, 0, 0x1718}, 0x0201, 327680,
       262144.0f, 4.0f, 35.25f, -9.25f, -9.25f, 0x0410, 0x0102 + 1024, 0x0304 + 1024, 100.0f, 400.0f,
       0x0030 + 1024, 1024, 1, 0},
      {"project 24, older layout", false, 24, 0x03, 24, 0, {0x2122, 0x2324, 0, 0x2526}, 0x0304, 0, 0, 0, 0, 0,
       -9.25f, 0x0410, 0x0201 + 1024, 0x0403 + 1024, 100.0f, 400.0f, 0, 0, 0, 0},
      {"another project, newer layout", true, 13, 0x01, 13, 0, {0, 0, 0, 0}, 0x0201, 0, 0, 0, 0, 0, -9.25f,
       0x0410, 0, 0, 0, 400.0f, 0, 0, 0, 0},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<uint8_t> image = c.newLayout ? camera::testing::NewLayoutImage(c.project, 0x3041)
                                               : camera::testing::OldLayoutImage();
      auto put = [&](uint32_t at, uint64_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) image[at + k] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - k)));
      };
      if (c.newLayout) {
        image[2] = c.choice, image[35] = 9;
      } else {
        image[0] = c.choice, image[1] = c.project, image[2] = 12;
      }
      put(1268, 0x0102, 2);      // drive table (and model set 1's second value)
      put(1361, 0x3344, 2);      // extra table
      put(1216, 0x1112131415161718, 8);
      put(1230, 0x2122, 2), put(1234, 0x23242526, 4);
      put(900, 0x0102, 2), put(914, 0x0304, 2);
      put(1404, 0x180000, 3);    // Q4.20: 1.5
      put(1448, 0xC00000, 3), image[1515] = 0x01;  // AS1.30: 1 over the base
      put(1658, 0x80000001, 4);  // 0 over the base 4
      put(1316, 0x8000, 2);
      put(1784, 0x2340, 2);      // 35.25 C
      put(1834, 0xFFFE, 2);
      put(1808, 0x80020001, 4);  // AS15.16: 2.0
      image[2272] = 0x0A, image[1345] = 0x0B;
      put(1266, 0x0040, 2);      // Q10.6: 1.0
      put(1364, 0x4000, 2);      // Q1.15: 0.5
      put(1368, 0x0018, 2);      // Q12.4: 1.5
      put(1288, 0x0180, 2);      // Q8.8: 1.5
      put(1328, 0xFFFF, 2);
      put(2202, 0x0100, 2);      // the IMX303's model value 4
      put(1250, 0x0003, 2), put(1256, 0xF6C0, 2);
      put(1322, 0x0190, 2);      // a quarter: 100 mm
      put(1424, 0x00100020, 4);
      put(1760, 0x80010001, 4), put(1776, 0x80030001, 4);
      put(964, 0x8201, 2);       // 7.8 about 400 mm: 402
      put(c.newLayout ? 104 : 58, 0x02010403, 4);
      put(1212, 0x0030, 2), put(1422, 0x0506, 2), image[2347] = 1;
      image[1248] = 0x07, image[1208] = 85;
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX343& chip) {
        sImx303ApsCalData const& a = chip.ApsNvmRecordGet();
        EXPECT_EQ(a.camera_project, c.recorded);
        EXPECT_EQ(a.project_version, c.newLayout ? 9 : 12);
        EXPECT_EQ(a.camera_build, 0x30);
        EXPECT_EQ(a.model_kind, c.kind);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(a.id_words[k], c.id[k]) << k;
        EXPECT_EQ(a.stroke_word, c.stroke);
        EXPECT_EQ(a.efl_q16, c.efl);
        EXPECT_EQ(a.efl_q16_copy, c.efl);
        EXPECT_FLOAT_EQ(a.efl_alt, c.eflAlt);
        EXPECT_FLOAT_EQ(a.efl_corrected_2, c.eflCorrected2);
        EXPECT_FLOAT_EQ(a.cal_temp, c.calTemp);
        EXPECT_FLOAT_EQ(a.cal_temp_2, c.calTemp);
        EXPECT_FLOAT_EQ(a.aux_temp_a, c.auxA);
        EXPECT_FLOAT_EQ(a.aux_temp_b, c.auxB);
        EXPECT_EQ(a.aux_count, 3);
        EXPECT_EQ(a.peak_words[0], c.peakWord);
        EXPECT_EQ(a.peak_words[1], c.peakWord + 0x10);
        EXPECT_EQ(a.peak_infinity, c.peakInfinity);
        EXPECT_EQ(a.peak_macro, c.peakMacro);
        EXPECT_FLOAT_EQ(a.peak_distance, c.peakDistance);
        EXPECT_FLOAT_EQ(a.chart_distance[0], c.chart0);
        // An all-zero word is negative: 2000 less (0 - 1) / 2^8.
        EXPECT_FLOAT_EQ(a.chart_distance[4], c.chart0 == 400.0f ? 2000.0f : 2000.0f + 1.0f / 256);
        EXPECT_EQ(a.focus_low, c.focusLow);
        EXPECT_EQ(a.focus_high, c.focusHigh);
        EXPECT_EQ(a.focus_valid, c.focusValid);
        EXPECT_EQ(a.focus_high_valid, c.highValid);
        EXPECT_EQ(a.aps_flag, 1);
        // What every module line reads alike.
        EXPECT_EQ(a.drive_table[0], 0x0102);
        EXPECT_EQ(a.extra_table[0], 0x3344);
        EXPECT_EQ(a.temp_coef_raw, 0);
        EXPECT_FLOAT_EQ(a.temp_coef, 1.5f);
        EXPECT_FLOAT_EQ(a.pfl_scale, 1.5f);
        EXPECT_EQ(a.focus_offsets[0], -2);
        EXPECT_EQ(a.focus_offsets[1], 0x2340);
        EXPECT_FLOAT_EQ(a.model_gain, 2.0f);
        EXPECT_EQ(a.model_word_2, 0x0A0B);
        EXPECT_FLOAT_EQ(a.model_set_1[0], 1.0f);
        EXPECT_FLOAT_EQ(a.model_set_1[1], 0x0102 / 16384.0f);
        EXPECT_FLOAT_EQ(a.model_set_3[0], 1.5f);
        EXPECT_FLOAT_EQ(a.model_set_3[6], 0.5f);
        EXPECT_FLOAT_EQ(a.model_value_8, 1.5f);
        EXPECT_EQ(a.model_word_4, -1);
        EXPECT_FLOAT_EQ(a.model_value_4, 0.0f);
        EXPECT_FLOAT_EQ(a.macro_chart_distance, 100.0f);
        EXPECT_FLOAT_EQ(a.chart_values[0], 1.0f);
        EXPECT_FLOAT_EQ(a.chart_values[4], 3.0f);
        EXPECT_EQ(a.aps_option, 0x07);
        EXPECT_FLOAT_EQ(a.module_temp, 85.0f);
        EXPECT_EQ(a.coil_w[0], 0);
        EXPECT_EQ(a.position_table[0], 0);
        EXPECT_EQ(a.sensor_temps[1], 0);
        // The focus fit's fields of the lens control's record follow it.
        EXPECT_FLOAT_EQ(chip.ApsCalGet().cal_temp, c.calTemp);
        EXPECT_EQ(chip.ApsCalGet().peak_macro, c.peakMacro);
      });
    }
  });
}

// Another module's extrinsic record handed in: copied whole into the
// driver's record (the caller's record then changes where it meets the
// aperture record, the driver's copy does not). A second-set temperature
// or focal-length slope that is set becomes the aperture record's (the
// temperature also its auxiliary one, the slope x 1000); one of 0 is given
// the aperture record's back in the caller's record. Four chart distances,
// all set, replace the aperture record's first four; a 0 among them
// leaves all. No record: 1, nothing changed.
TEST_F(Imx343Calibration, AnExtrinsicRecordHandedInMeetsTheApertureRecord) {
  sensor.Image(TeleModule().bytes);
  With([&](CImageSensorIMX343& chip) {
    float charts[5];
    for (int k = 0; k < 5; ++k) charts[k] = chip.ApsCalGet().chartDistance[k];
    sExtBaseCalData set{};
    set.version = 0x9020;
    set.focus.ref_temp_b = 41.5, set.focus.efl_slope_b = 0.002;
    set.focus.chart_distance_1 = 410, set.focus.chart_distance_2 = 720;
    set.focus.chart_distance_3 = 1030, set.focus.chart_distance_4 = 0;  // one missing
    set.raw[300] = 0x5A;
    ASSERT_EQ(chip.ExtBaseCalDataSet(&set), 0u);
    EXPECT_EQ(chip.ExtBaseRecordGet().version, 0x9020u);
    EXPECT_EQ(chip.ExtBaseRecordGet().raw[300], 0x5A);
    EXPECT_EQ(chip.ApsCalGet().cal_temp, 41.5f);
    EXPECT_EQ(chip.ApsCalGet().aux_temp_a, 41.5f);
    EXPECT_EQ(chip.ApsNvmRecordGet().cal_temp, 41.5f);  // the image's view of the record too
    EXPECT_EQ(chip.ApsNvmRecordGet().aux_temp_a, 41.5f);
    EXPECT_FLOAT_EQ(chip.ApsCalGet().eflModelTempCoe, 2.0f);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(chip.ApsCalGet().chartDistance[k], charts[k]) << k;
    EXPECT_EQ(+set.focus.ref_temp_b, 41.5);  // the caller's values stand

    sExtBaseCalData blank{};
    blank.focus.chart_distance_1 = 410, blank.focus.chart_distance_2 = 720;
    blank.focus.chart_distance_3 = 1030, blank.focus.chart_distance_4 = 2050;
    ASSERT_EQ(chip.ExtBaseCalDataSet(&blank), 0u);
    EXPECT_EQ(+blank.focus.ref_temp_b, 41.5);  // the aperture record's
    EXPECT_DOUBLE_EQ(+blank.focus.efl_slope_b, 0.002);
    EXPECT_EQ(+chip.ExtBaseRecordGet().focus.ref_temp_b, 0.0);  // the copy was taken first
    EXPECT_EQ(chip.ExtBaseRecordGet().raw[300], 0);
    float const moved[5] = {410, 720, 1030, 2050, charts[4]};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(chip.ApsCalGet().chartDistance[k], moved[k]) << k;
    float const movedImage[5] = {410, 720, 1030, 2050, 2000};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(chip.ApsNvmRecordGet().chart_distance[k], movedImage[k]) << k;
    EXPECT_EQ(chip.ApsCalGet().cal_temp, 41.5f);

    EXPECT_EQ(chip.ExtBaseCalDataSet(nullptr), 1u);
    EXPECT_EQ(+chip.ExtBaseRecordGet().focus.chart_distance_4, 2050.0);
  });
}

// The fit from the driver's own records: the 400, 700, 1000 and 2000 mm
// charts' third codes (set here to 1300, 1400, 1550, 1700) and sensor
// temperatures (35, 36, 37, 38 C) over the parser's focus range 1280-1792
// (project 24: the first model set, no 1024 on the codes); the focal
// length from the record handed in (4.0 mm + 0.001 per C from 25 C). The
// slope and intercept are a least-squares line worked here from the
// normalised codes; with no reference distances (no module line writes
// them) the peaks' half difference stays 0 and is warned of. Before a
// record is handed in the focal length is 0: nothing finite, 1. Without a
// parser: 1.
TEST_F(Imx343Calibration, TheFocusFitRunsFromTheDriversOwnRecords) {
  CalibrationImage m = TeleModule();
  uint16_t const codes[4] = {1300, 1400, 1550, 1700};
  for (size_t k = 0; k < 4; ++k) m.U16(0x500 + 289 + 10 * k + 4, codes[k]);
  Session([&](CSMBusController* smb) {
    sensor.Image(m.bytes);
    Found(smb, [&](CImageSensorIMX343& chip) {
      sDistortionCalData d{};
      ASSERT_EQ(chip.DistortionCalDataGet(&d), 0u);
      int const chart[4] = {0, 1, 2, 4};
      for (int k = 0; k < 4; ++k) ASSERT_EQ(+d.chart[chart[k]].focus_dac[2], codes[k]) << k;
      yomble::testing::Clear();
      EXPECT_EQ(chip.DacFromPFL(), 1u);
      EXPECT_TRUE(Logged("DacFromPFL chart 0 has no finite image distance"));

      sExtBaseCalData model{};
      model.focus.efl_slope_a = 0.001, model.focus.efl_ref_a = 4.0, model.focus.ref_temp = 25;
      model.focus.efl_slope_b = 0.5, model.focus.efl_ref_b = 9.0;  // the other project's set
      ASSERT_EQ(chip.ExtBaseCalDataSet(&model), 0u);
      yomble::testing::Clear();
      ASSERT_EQ(static_cast<CImageSensor&>(chip).DacFromPFL(), 0u);
      double s[4], v[4], sumS = 0, sumV = 0;
      double const distance[4] = {400, 700, 1000, 2000};
      for (int k = 0; k < 4; ++k) {
        s[k] = std::floor((codes[k] - 1280) * 256.0 / 513.0);  // 9, 59, 134, 209
        double const f = 4.0 + (35.0 + k - 25.0) * 0.001;
        v[k] = 1 / (1 / f - 1 / distance[k]);
        sumS += s[k], sumV += v[k];
      }
      double sxx = 0, sxy = 0;
      for (int k = 0; k < 4; ++k) sxx += (s[k] - sumS / 4) * (s[k] - sumS / 4), sxy += (s[k] - sumS / 4) * v[k];
      double const slope = sxy / sxx, intercept = sumV / 4 - slope * sumS / 4;
      sDacFromPflResult const& r = chip.DacFromPflResultGet();
      EXPECT_NEAR(r.slope, slope * 1000, 1e-4);
      EXPECT_NEAR(r.intercept, intercept * 1000, 1e-2);
      EXPECT_EQ(r.halfDifference, 0.0f);
      EXPECT_TRUE(Logged("DacFromPFL peak distance has a zero divisor"));
    });
    sensor.Image(camera::testing::OldLayoutImage());
    Found(smb, [&](CImageSensorIMX343& chip) { EXPECT_EQ(chip.DacFromPFL(), 1u); });
  });
}

TEST_F(Imx343Calibration, TheProjectVariantOldMemoriesAndOffsetsPastTheEnd) {
  Session([&](CSMBusController* smb) {
    // The project variant: its parser, build information from its header.
    CalibrationImage v;
    v.U8(0, 0x14);
    v.U8(3, 6 << 3);
    v.U8(4, 'P');
    v.U8(9, 5 << 5);
    sensor.Image(v.bytes);
    Found(smb, [&](CImageSensorIMX343& chip) {
      ASSERT_NE(chip.NvmParserGet(), nullptr);
      EXPECT_EQ(chip.NvmParserGet()->GetRevision(), 0x14u);
      sCImageSensorInfo info{};
      chip.InfoGet(&info);
      EXPECT_EQ(info.module.integrator, 6);
      EXPECT_EQ(info.module.actuator, 5);
      sDistortionCalData d{};
      EXPECT_EQ(chip.DistortionCalDataGet(&d), 0u);
      EXPECT_EQ(d.version, 0xC302u);
      sExtBaseCalData e{};
      EXPECT_EQ(chip.ExtBaseCalDataGet(&e), 1u);
    });
    // An old memory: no parser; the legacy fields, and the stabilisation
    // record from the IMX303 line's loader with this chip's rules.
    CalibrationImage old;
    old.U8(0, 0x01);
    old.U8(1, 25);
    auto be16 = [&](size_t at, uint16_t v) { old.U8(at, static_cast<uint8_t>(v >> 8)), old.U8(at + 1, static_cast<uint8_t>(v)); };
    old.U8(9, 0x40);      // actuator type 6 at any build, options 2
    old.U8(880, 0x06);    // the Q10.6 centre, the second fudge-factor place
    old.U8(999, 1), old.U8(1000, 128);  // fudge 1.5: k = trunc(1.5 x 312.32) = 468
    be16(881, 0x0140);    // centre x 5.0
    be16(883, 0xFFC0);    // centre y -1.0
    be16(926, 256), be16(928, 512), be16(946, 128), be16(948, 128), be16(896, 1220), be16(898, 1220);
    be16(1212, 100);      // focus reference (100 + 1024) / 2
    be16(960, 30000);     // one corner far out
    be16(64, 0x0100), be16(66, 0xFC00);  // focus limits: + 1024, the macro's low 16 bits 0
    sensor.Image(old.bytes);
    Found(smb, [&](CImageSensorIMX343& chip) {
      EXPECT_EQ(chip.NvmParserGet(), nullptr);
      sDistortionCalData d{};
      EXPECT_EQ(chip.DistortionCalDataGet(&d), 1u);
      EXPECT_EQ(static_cast<CImageSensor&>(chip).DistCalDataGet(&d), 1u);
      sCImageSensorInfo info{};
      chip.InfoGet(&info);
      uint16_t limits[3];
      std::memcpy(limits, info.module.driverWords + CNVMParserBase::kModuleAFLimitWord, sizeof limits);
      EXPECT_EQ(limits[0], 0x0500);
      EXPECT_EQ(limits[1], 2047);
      EXPECT_EQ(limits[2], 0);
      sOisCalData ois{};
      ASSERT_EQ(chip.OisCalDataGet(&ois), 0u);
      EXPECT_EQ(ois.flags & 0x08, 0x08);
      EXPECT_FLOAT_EQ(ois.calFudgeFactor, 1.5f);
      EXPECT_EQ(ois.hToMicrons[0], 512 * 468);  // 65536 / (128 / 256 x 256) x k
      EXPECT_EQ(ois.hToMicrons[1], 256 * 468);
      EXPECT_EQ(ois.micronsToB[0], 666);        // 1220 / 1.5 / 1.22
      EXPECT_EQ(ois.emCoupling[0], -6875);
      EXPECT_EQ(ois.emCoupling[1], 13751);
      EXPECT_EQ(ois.neutralHallPosition[0], 1280);
      EXPECT_EQ(ois.neutralHallPosition[1], -256);
      EXPECT_EQ(ois.vcmStartStepDAC, 562);
      EXPECT_EQ(ois.controllerVersion, 6u);
      EXPECT_EQ(ois.focusActuatorID, 2);
      // The travel factor 1024: dx = -107.42, dy = 214.86, centre (5, -1):
      // 468 x trunc(1 + 214.86) + 936 x trunc(29995 - 107.42).
      EXPECT_EQ(ois.hardStopPX, 468 * 215 + 936 * 29887);
      EXPECT_EQ(ois.hardStopNX, -23040);
      // A new fudge factor reloads: 0.5 gives k = 156.
      EXPECT_EQ(static_cast<CImageSensor&>(chip).OisCalFudgeFactorSet(0.5f), 0u);
      ASSERT_EQ(chip.OisCalDataGet(&ois), 0u);
      EXPECT_EQ(ois.hToMicrons[0], 512 * 156);
      EXPECT_EQ(chip.OisCalDataGet(nullptr), 1u);
      yomble::testing::Clear();
      sApsCalData aps{};
      EXPECT_EQ(chip.ApsCalDataGet(&aps), 1u);
      EXPECT_TRUE(Logged("ApsCalDataGet() failed ICSensor !!!!\n"));
      EXPECT_EQ(static_cast<CImageSensor&>(chip).UpdateApsCalData(static_cast<eLensApsCalibrationSource>(0)), 1u);
      uint8_t lsc[660];
      EXPECT_EQ(chip.LscGet(lsc), 0u);
      uint32_t crc = 5;
      EXPECT_EQ(chip.FPDCCoeffsGet(nullptr, nullptr, &crc), 1u);
      EXPECT_EQ(crc, 0u);
    });
    // Every header word past the memory: refused views, defaults, no crash.
    CalibrationImage far;
    far.Indexed(1);
    for (size_t w = 6; w < 30; w += 2) far.U16(w, 0xFFF8);
    sensor.Image(far.bytes);
    Found(smb, [&](CImageSensorIMX343& chip) {
      ASSERT_NE(chip.NvmParserGet(), nullptr);
      EXPECT_TRUE(Logged("section pBuildInfo out of range"));
      sCImageSensorInfo info{};
      chip.InfoGet(&info);
      EXPECT_EQ(info.module.integrator, 0);
      EXPECT_FALSE(chip.LscValidGet());
      sDistortionCalData d{};
      EXPECT_EQ(chip.DistortionCalDataGet(&d), 1u);
    });
  });
}

// The module record's codes and fixed words: an old memory's codes from
// bytes 3, 9, 10, 6 and its driver code from byte 11, each marked present;
// in both layouts the words at 20 and 24 are 0x58430001 and 0x00010001.
TEST_F(Imx343Calibration, TheModuleRecordsCodesAndFixedWords) {
  CalibrationImage old;
  old.U8(0, 0x01);
  old.U8(1, 25);
  old.U8(3, 6 << 3);
  old.U8(6, 7);
  old.U8(9, 5 << 5);
  old.U8(10, 3 << 5);
  old.U8(11, 0x21);
  Session([&](CSMBusController* smb) {
    for (bool oldLayout : {true, false}) {
      sensor.Image(oldLayout ? old.bytes : TeleModule().bytes);
      Found(smb, [&](CImageSensorIMX343& chip) {
        ASSERT_EQ(chip.NvmNewLayoutGet(), !oldLayout);
        sCImageSensorInfo info{};
        ASSERT_EQ(chip.InfoGet(&info), 0u);
        sCImageSensorModuleInfo const& r = info.module;
        uint8_t raw[sizeof r];
        std::memcpy(raw, &r, sizeof r);
        uint32_t words[2];
        std::memcpy(words, raw + 20, sizeof words);
        EXPECT_EQ(words[0], 0x58430001u) << oldLayout;
        EXPECT_EQ(words[1], 0x00010001u) << oldLayout;
        if (!oldLayout) return;
        EXPECT_EQ(r.integrator, 6);
        EXPECT_EQ(r.actuator, 5);
        EXPECT_EQ(r.lens, 3);
        EXPECT_EQ(r.irFilter, 7);
        EXPECT_EQ(r.integratorFlag, 1);
        EXPECT_EQ(r.actuatorFlag, 1);
        EXPECT_EQ(r.lensFlag, 1);
        uint16_t driver = 0;
        std::memcpy(&driver, r.driverWords + CNVMParserBase::kModuleDriverWord, sizeof driver);
        EXPECT_EQ(driver, 0x21);
      });
    }
  });
}

// The old layout's stabilisation without bit 2 of byte 880: the fudge
// factor from its first place (902 whole, 903 in 256ths); without bit 1
// (another project): the hall centre as stored at 920 and 922.
TEST_F(Imx343Calibration, TheOldLayoutsStabilisationPlaces) {
  struct Case {
    uint8_t project, flags;
    float fudge;
    int32_t centreX;
  } const cases[] = {{25, 0x02, 2.25f, 1280}, {26, 0x02, 2.25f, 0x0123}, {25, 0x04, 0.5f, 0x0123}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      CalibrationImage old;
      old.U8(0, 0x01);
      old.U8(1, c.project);
      old.U8(880, c.flags);
      old.U8(902, 2), old.U8(903, 64);  // 2.25
      old.U8(999, 0), old.U8(1000, 128);  // 0.5
      old.U8(881, 0x01), old.U8(882, 0x40);  // Q10.6 5.0
      old.U8(920, 0x01), old.U8(921, 0x23);
      sensor.Image(old.bytes);
      Found(smb, [&](CImageSensorIMX343& chip) {
        sOisCalData ois{};
        ASSERT_EQ(chip.OisCalDataGet(&ois), 0u);
        EXPECT_FLOAT_EQ(ois.calFudgeFactor, c.fudge) << int{c.project} << " " << int{c.flags};
        EXPECT_EQ(ois.neutralHallPosition[0], c.centreX) << int{c.project} << " " << int{c.flags};
      });
    }
  });
}

// The module's phase-detection blocks, written as a module stores them:
// H0 samples 1000 (the gain block's first half), H1 0, the H0-above
// crosstalk stream 15.
pdaf_testing::Blocks PhaseBlocks() {
  PDAF::SensorDescr const& d = *PDAF::SensorDescr::Get(0);
  pdaf_testing::Blocks b(d);
  b.GainMap(0, 12, 0, 96, 1000);
  b.XtalkStream(d.calib.hvd.xtalkOffset[0], d.calib.hvd.xtalkPhase[0], 12, 15);
  return b;
}

// The blocks decode into the unit the phase-detection view carries. Each
// block runs from its start to the image's end: the old layout gives only
// the starts 1984 and 2304, 320 bytes apart for a 576-byte gain block, so
// its V maps (from 2272) take the crosstalk block's first bytes, and the
// unit is what the decoder makes of the module's very bytes. A block that
// starts too near the end for its layout leaves no unit.
TEST_F(Imx343Calibration, PhaseDetectionCalibrationDecodesFromTheModulesBlocks) {
  PDAF::SensorDescr const* d = PDAF::SensorDescr::Get(0);
  pdaf_testing::Blocks const b = PhaseBlocks();
  struct Case {
    char const* what;
    bool indexed;
    uint16_t gain, xtalk;
    bool decoded;
  } const cases[] = {
      {"old layout", false, CImageSensorIMX343::kOldGainBlock, CImageSensorIMX343::kOldXtalkBlock, true},
      {"indexed, the parser's blocks", true, 0x400, 0xC00, true},
      {"indexed, a gain block cut by the end", true, 4096 - 575, 0xC00, false},
      {"indexed, a crosstalk block cut by the end", true, 0x400, 4096 - 119, false},
      {"indexed, the last bytes that hold both", true, 4096 - 576 - 120, 4096 - 120, true},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<uint8_t> image =
          c.indexed ? camera::testing::NewLayoutImage(25, 0x3040) : camera::testing::OldLayoutImage();
      if (c.indexed) {
        image[CalibrationImage::kFPCGain] = static_cast<uint8_t>(c.gain);
        image[CalibrationImage::kFPCGain + 1] = static_cast<uint8_t>(c.gain >> 8);
        image[CalibrationImage::kFPCXTalk] = static_cast<uint8_t>(c.xtalk);
        image[CalibrationImage::kFPCXTalk + 1] = static_cast<uint8_t>(c.xtalk >> 8);
      }
      // The gain block first, the crosstalk block over it where they meet.
      for (size_t k = 0; k < b.nvm1.size() && c.gain + k < image.size(); ++k) image[c.gain + k] = b.nvm1[k];
      for (size_t k = 0; k < b.nvm2.size() && c.xtalk + k < image.size(); ++k) image[c.xtalk + k] = b.nvm2[k];
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX343& chip) {
        ASSERT_EQ(chip.NvmNewLayoutGet(), c.indexed);
        CImageSensor const& base = chip;
        PDAF::Sensor s{};
        EXPECT_EQ(base.PDAFInfoGet(0, &s), 1u);
        EXPECT_EQ(s.descr, d);
        if (!c.decoded) {
          EXPECT_EQ(s.unit, nullptr);
          return;
        }
        ASSERT_NE(s.unit, nullptr);
        for (int k = 0; k < PDAF::kGainNodes; ++k) {
          ASSERT_EQ(s.unit->gain[PDAF::H0][k], 1000) << k;
          ASSERT_EQ(s.unit->gain[PDAF::H1][k], 0) << k;
        }
        for (int k = 0; k < PDAF::kXtalkNodes; ++k) {
          ASSERT_EQ(s.unit->xtalk[PDAF::H0][PDAF::ABOVE][k], 15) << k;
          ASSERT_EQ(s.unit->xtalk[PDAF::H1][PDAF::LEFT][k], 0) << k;
        }
        // The whole unit, V maps included, is the decoder's answer for the
        // module's bytes from each start.
        PDAF::SensorUnit expected;
        ASSERT_TRUE(PDAF::SensorUnit::Decode(d, image.data() + c.gain, 576, image.data() + c.xtalk, 120, &expected));
        EXPECT_EQ(std::memcmp(s.unit, &expected, sizeof expected), 0);
      });
    }
  });
}

// The view's geometry per configuration (read-out start plus binning
// times crop, binned sizes, the photo flag); configurations past the
// table and a missing record get the zeroed record and 0.
TEST_F(Imx343Calibration, PhaseDetectionViewPerConfiguration) {
  struct Case {
    uint32_t config;
    int32_t x, y, width, height, bin;
    uint32_t photo;
  } const cases[] = {{0, 0, 0, 4224, 3024, 1, 1},      {1, 96, 0, 4032, 3024, 1, 1},
                     {3, 0, 320 + 2 * 2, 4224, 2376, 2, 0}, {4, 0, 320 + 4, 4224, 2376, 1, 0},
                     {8, 0, 0, 4224, 3024, 2, 0}};
  sensor.Image(camera::testing::OldLayoutImage());
  With([&](CImageSensorIMX343& chip) {
    CImageSensor const& base = chip;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.config);
      PDAF::Sensor s{};
      EXPECT_EQ(base.PDAFInfoGet(c.config, &s), c.photo);
      EXPECT_EQ(s.x, c.x);
      EXPECT_EQ(s.y, c.y);
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
      EXPECT_EQ(s.binY, c.bin);
      EXPECT_NE(s.unit, nullptr);
    }
    for (uint32_t bad : {9u, 10u, 0xFFFFFFFFu}) {
      PDAF::Sensor s{};
      s.height = 7;
      EXPECT_EQ(base.PDAFInfoGet(bad, &s), 0u) << bad;
      EXPECT_EQ(s.height, 0) << bad;
      EXPECT_EQ(s.descr, nullptr) << bad;
    }
    EXPECT_EQ(base.PDAFInfoGet(0, nullptr), 0u);
    // The focus-pixel maximum: the descriptor's four patterns, 262 x 374
    // sites for each horizontal half and 524 x 187 for each vertical one.
    EXPECT_EQ(base.FocusPixelMaxCountGet(false), 2u * 262 * 374 + 2u * 524 * 187);
    EXPECT_EQ(base.FocusPixelMaxCountGet(true), 391952u);
  });
}

// The module's lens-shading grid: 15 x 11 nodes in 660 bytes at the nodes'
// positions, and its check. An indexed memory's block goes through the
// parser (a flag bit set and the CRC-8 over the block); an old memory's is
// at 96: both low flag bits set and the byte after the grid the two's
// complement of the grid's 8-bit sum (the header's bytes not in the sum).
// The valid flag is the same whether or not the caller takes the grid.
TEST_F(Imx343Calibration, TheLensShadingGridAndItsCheckInBothLayouts) {
  auto indexed = [](uint8_t flag, bool goodCrc) {
    CalibrationImage m;
    m.Indexed(1);
    m.ColorShading(0x100, 2, flag, 3, goodCrc);
    return m;
  };
  auto old = [](uint8_t flag, int sumOff) {
    CalibrationImage m;
    m.U8(0, 0x01);  // not an indexed header: the old layout
    m.U8(96, flag);
    m.U8(97, 0x11);  // header bytes outside the sum
    m.U8(98, 0x22);
    uint8_t sum = 0;
    for (size_t k = 0; k < 660; ++k) {
      uint8_t const v = static_cast<uint8_t>(5 + k * 3);
      m.U8(99 + k, v);
      sum = static_cast<uint8_t>(sum + v);
    }
    m.U8(759, static_cast<uint8_t>(-sum + sumOff));
    return m;
  };
  struct Case {
    char const* what;
    CalibrationImage image;
    uint8_t valid;
    size_t gridAt;  // where the grid is in the memory
  };
  Case const cases[] = {
      {"indexed, the check flag and a good CRC", indexed(1, true), 1, 0x104},
      {"indexed, both flag bits and a good CRC", indexed(3, true), 1, 0x104},
      {"indexed, a wrong CRC", indexed(1, false), 0, 0x104},
      {"indexed, the flag bits clear", indexed(0, true), 0, 0x104},
      {"old, the right sum", old(0x07, 0), 1, 99},
      {"old, a sum one off", old(0x07, 1), 0, 99},
      {"old, a sum one off the other way", old(0x07, -1), 0, 99},
      {"old, only the low flag bit", old(0x05, 0), 0, 99},
      {"old, only the second flag bit", old(0x06, 0), 0, 99},
      {"old, the flag bits clear", old(0xFC, 0), 0, 99},
  };
  float const wantX[15] = {0.01f, 0.04f, 0.12f, 0.2f, 0.28f, 0.36f, 0.43f, 0.5f,
                           0.57f, 0.64f, 0.72f, 0.8f, 0.88f, 0.96f, 0.99f};
  float const wantY[11] = {0.01f, 0.05f, 0.17f, 0.28f, 0.4f, 0.5f, 0.6f, 0.72f, 0.83f, 0.95f, 0.99f};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sensor.Image(c.image.bytes);
      Found(smb, [&](CImageSensorIMX343& chip) {
        EXPECT_EQ(chip.NvmNewLayoutGet(), c.gridAt == 0x104);
        uint8_t columns = 0, rows = 0;
        uint16_t size = 0;
        chip.PerModuleLSCInfoGet(&columns, &rows, &size);
        EXPECT_EQ(columns, 15u);
        EXPECT_EQ(rows, 11u);
        EXPECT_EQ(size, 660u);
        // One guard byte or value past each output stays as it was.
        std::vector<uint8_t> grid(661, 0xEE);
        float x[16], y[12];
        std::fill(std::begin(x), std::end(x), -1.0f);
        std::fill(std::begin(y), std::end(y), -1.0f);
        uint8_t valid = 9;
        chip.PerModuleLSCGet(&valid, grid.data(), x, y);
        EXPECT_EQ(valid, c.valid);
        auto const from = c.image.bytes.begin() + static_cast<long>(c.gridAt);
        EXPECT_TRUE(std::equal(grid.begin(), grid.begin() + 660, from));
        EXPECT_EQ(grid[660], 0xEE);
        for (size_t k = 0; k < 15; ++k) EXPECT_EQ(x[k], wantX[k]) << k;
        for (size_t k = 0; k < 11; ++k) EXPECT_EQ(y[k], wantY[k]) << k;
        EXPECT_EQ(x[15], -1.0f);
        EXPECT_EQ(y[11], -1.0f);
        // The flag alone: the same answer. One position array: none filled.
        valid = 9;
        chip.PerModuleLSCGet(&valid, nullptr, nullptr, nullptr);
        EXPECT_EQ(valid, c.valid);
        x[0] = -1.0f;
        chip.PerModuleLSCGet(nullptr, nullptr, x, nullptr);
        EXPECT_EQ(x[0], -1.0f);
      });
    }
  });
  // The old block's check on its own.
  CalibrationImage const good = old(0x03, 0);
  EXPECT_TRUE(CImageSensorIMX343::OldShadingBlockValid(good.bytes.data() + 96));
  EXPECT_FALSE(CImageSensorIMX343::OldShadingBlockValid(nullptr));
}

}  // namespace
