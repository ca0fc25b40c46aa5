// The IMX303 line's lens calibration built from fixture images: the
// fixed-point forms against values worked out by hand, the value maps and
// their refusals, the distortion record in both forms and both layouts,
// the stabilisation record (its default limits and zero divisors), the
// position-sensing fields, the extended base (IMX313), and the debug
// dumps of levels 100, 101 and 104.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/imx303.h"
#include "camera/imx313.h"
#include "link_sensor_rig.h"

namespace {

void Put(std::vector<uint8_t>& image, uint32_t at, uint64_t value, uint32_t bytes) {
  for (uint32_t k = 0; k < bytes; ++k) image[at + k] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - k)));
}

// A field of a packed record, read by value (a reference to it may be
// misaligned).
template <typename T>
T V(T value) {
  return value;
}

std::vector<uint8_t> Image(uint8_t project, uint8_t version, uint8_t build) {
  std::vector<uint8_t> image(4096);
  image[1] = project;
  image[2] = version;
  image[4] = build;
  return image;
}

TEST(Imx303FixedPoint, ConvertersAgainstHandValues) {
  struct As {
    uint64_t raw;
    uint32_t i, f;
    double scale, offset, want;
  } const as[] = {
      {0x00004000, 1, 14, 1, 0, -(0x4000 - 1) / 16384.0},  // sign clear: negative
      {0x0000C000, 1, 14, 1, 0, (0x4000 - 1) / 16384.0},
      {0x0000C001, 1, 14, 1, 0, 1.0},
      {0xC0000001, 1, 30, 1, 4, 5.0},      // a focal length of 1 + 4 mm
      {0x40000001, 1, 30, 1, 6.6, 5.6},    // negative: 6.6 - 1
      {0x00008000, 0, 15, 2, 1, 1 - 2.0 / 32768},
      {0x83000001, 7, 24, 1, 0, 3.0},
      {0xC00000000001ull, 1, 46, 1, 0, 1.0},
  };
  for (As const& c : as)
    EXPECT_DOUBLE_EQ(CImageSensorIMX303::ConvertAS(c.raw, c.i, c.f, c.scale, c.offset), c.want) << std::hex << c.raw;
  struct Qs {
    uint64_t raw;
    uint32_t i, f, e;
    double want;
  } const qs[] = {{0xFE80, 8, 8, 0, -1.5}, {0x0180, 8, 8, 0, 1.5}, {0x0100, 8, 8, 2, 0.25},
                  {0xFFFF, 16, 0, 0, -1.0}, {0x0080, 0, 8, 0, 0.5}, {0x7FFF, 16, 0, 0, 32767.0},
                  {0x1980, 8, 8, 0, 25.5}};
  for (Qs const& c : qs)
    EXPECT_DOUBLE_EQ(CImageSensorIMX303::ConvertQS(c.raw, c.i, c.f, c.e), c.want) << std::hex << c.raw;
  EXPECT_EQ(CImageSensorIMX303::ConvertWord(0x12, 8, 0x3400, 8), 0x1234);
  EXPECT_EQ(CImageSensorIMX303::ConvertWord(0xFF, 8, 0xFE00, 8), -2);
  EXPECT_EQ(CImageSensorIMX303::ConvertWord(0xFFFF, 16, 0x0001, 16), -65535);
  EXPECT_EQ(CImageSensorIMX303::ConvertWord(0x0ABC, 12, 0, 0), static_cast<int32_t>(0x0ABC - 0x1000));
  // Widths the forms cannot hold give 0.
  EXPECT_EQ(CImageSensorIMX303::ConvertWord(1, 20, 1, 16), 0);
  EXPECT_EQ(CImageSensorIMX303::ConvertQS(1, 40, 40, 0), 0.0);
  EXPECT_EQ(CImageSensorIMX303::ConvertAS(1, 40, 40, 1, 0), 0.0);
}

class Imx303Lens : public camera::testing::LinkSensorRig<CImageSensorIMX303> {
 protected:
  Imx303Lens() : LinkSensorRig(0x0303, 2, camdev::LinkSensor::kAddress, &CImageSensorIMX303::IsAttached, 0xB180) {
    sensor.Set(0xAA33, 1);
  }
};

TEST_F(Imx303Lens, MapsConvertEachFormAndSkipUnsupportedSizes) {
  std::vector<uint8_t> image = Image(13, 12, 0x30);
  Put(image, 100, 0xFE80, 2);
  Put(image, 200, 0xC0000001, 4);
  Put(image, 300, 0xC00000000001ull, 6);
  image[400] = 0xF0;
  sensor.Image(image);
  With([&](CImageSensorIMX303& chip) {
    struct Out {
      float f[6];
      double d[4];
    } out;
    std::memset(&out, 0x5A, sizeof out);
    Out const untouched = out;
    sNvmDataMap const map[] = {
        {100, 2, offsetof(Out, f[0]), 2, 8, 8, 0, 1, 0},  // two's complement: -1.5
        {100, 2, offsetof(Out, d[0]), 4, 8, 8, 0, 1, 0},  // the same as a double
        {200, 4, offsetof(Out, f[1]), 1, 1, 30, 0, 1, 4},
        {300, 6, offsetof(Out, d[1]), 5, 1, 46, 0, 1, 0},
        {400, 1, offsetof(Out, f[2]), 0, 0, 0, 0, 1, 0},   // 240 as it stands
        {400, 1, offsetof(Out, f[3]), 3, 4, 4, 0, 1, 2},   // 2 + 15 + 0 (no fraction)
        {400, 3, offsetof(Out, f[4]), 0, 0, 0, 0, 1, 0},   // unsupported: skipped
        {400, 0, offsetof(Out, f[5]), 0, 0, 0, 0, 1, 0},   // unsupported: skipped
        {400, 2, offsetof(Out, d[2]), 9, 0, 0, 0, 1, 0},   // no such conversion: skipped
    };
    yomble::testing::Clear();
    chip.ParseDataByMap(&out, map, sizeof map / sizeof map[0]);
    EXPECT_FLOAT_EQ(out.f[0], -1.5f);
    EXPECT_DOUBLE_EQ(out.d[0], -1.5);
    EXPECT_FLOAT_EQ(out.f[1], 5.0f);
    EXPECT_DOUBLE_EQ(out.d[1], 1.0);
    EXPECT_FLOAT_EQ(out.f[2], 240.0f);
    EXPECT_FLOAT_EQ(out.f[3], 17.0f);
    EXPECT_EQ(std::memcmp(&out.f[4], &untouched.f[4], 8), 0);
    EXPECT_EQ(std::memcmp(&out.d[2], &untouched.d[2], 8), 0);
    EXPECT_TRUE(Logged("ParseDataByMap: unsupported data type 3"));
    EXPECT_TRUE(Logged("ParseDataByMap: unsupported data type 0"));
    chip.ParseDataByMap(nullptr, map, 1);
    chip.ParseDataByMap(&out, nullptr, 1);
  });
}

// The double form of a UT module: the common block's focal length and an
// order-12 coefficient of six bytes, a chart's drive code and the last
// step's two values; the NV layout leaves the dorvane values unfilled.
TEST_F(Imx303Lens, DistortionDoubleFormOfUtAndNvModules) {
  struct Case {
    uint8_t project;
    double efl, dorvane, second;
  } const cases[] = {{13, 5.0, -3.0, static_cast<double>(1.07f)}, {14, 7.6, 0.0, static_cast<double>(2.55f)}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = Image(c.project, 12, 0x30);
      Put(image, 0x5E8, 0xC0000001, 4);         // efl: 1 + the offset
      Put(image, 0x5F6 + 20, 0xC00000000001ull, 6);  // base_inverse_order_12
      Put(image, 0x7B6 + 32, 0x83000001, 4);    // base_approx_inverse_coef_order_16
      Put(image, 0x6EE + 10, 0xFF38, 2);        // chart 700, focus1_dac: -200
      Put(image, 0x784 + 4 + 20, 0x1980, 2);    // chart 1000, focus3_sensor_temp: 25.5
      Put(image, 0x84C, 0xFFFD, 2);             // chart 400, dorvane_h1: -3
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX303& chip) {
        sCImageSensorConfig const* unused = chip.ConfigGet(0);
        (void)unused;
        sDistortionCalData d{};
        ASSERT_EQ(chip.DistCalDataGet(&d), 0u);
        EXPECT_EQ(V(d.version), 0xC301u);
        EXPECT_NEAR(V(d.efl), c.efl, 1e-6);  // the map's offset is single precision
        EXPECT_DOUBLE_EQ(V(d.base_inverse_order[5]), 1.0);
        EXPECT_DOUBLE_EQ(V(d.base_approx_inverse_coef_order[7]), 3.0);
        EXPECT_DOUBLE_EQ(V(d.chart[1].focus_dac[0]), -200.0);
        EXPECT_DOUBLE_EQ(V(d.chart[2].focus_sensor_temp[2]), 25.5);
        EXPECT_DOUBLE_EQ(V(d.chart[0].dorvane_h1), c.dorvane);
        EXPECT_NEAR(V(d.aps_model_linear_m), 25.5 * 0.4111 - 9.7984, 1e-12);
        EXPECT_DOUBLE_EQ(V(d.aps_model_linear_b), c.second);
        EXPECT_EQ(chip.DistCalDataGet(nullptr), 1u);
        // Level 100: the header and the fields by name.
        yomble::testing::Clear();
        EXPECT_EQ(chip.DbgLevelSet(100), 10);
        bool const ut = c.project == 13;
        EXPECT_TRUE(Logged(ut ? "\nUT Distortion Data:\n" : "\nNV Distortion Data:\n"));
        EXPECT_TRUE(Logged(ut ? "         ut_dis_efl = 5.0000000000000000\n" : "         nv_dis_efl = 7.59999990"));
        EXPECT_TRUE(Logged("    Chart700:\n"));
        EXPECT_TRUE(Logged(ut ? "         ut_dis_chart700_focus1_dac = -200.0000000000000000\n"
                              : "         nv_dis_chart700_focus1_dac = -200.0000000000000000\n"));
        EXPECT_EQ(Logged("dis_chart400_dorvane_h1 = "), ut);
      });
    }
  });
}

// The single-precision form (builds 0x40-0x4F): floats, the interleaved
// sensor and driver temperatures; builds from 0x50 (version not 10) carry
// no distortion data; another project leaves the values unfilled but
// writes the format word and the first value of the last step.
TEST_F(Imx303Lens, DistortionSingleFormAndModulesWithoutData) {
  Session([&](CSMBusController* smb) {
    std::vector<uint8_t> image = Image(14, 11, 0x45);
    Put(image, 0x5E8, 0xC0000001, 4);
    Put(image, 0x6EE, 0xFF38, 2);                         // chart 400 focus1 DAC: -200 (16.0)
    image[0x784 + 4 + 20] = 25;                           // chart 1000 focus3 sensor: 25 (8.0)
    image[0x785 + 4 + 20] = 0x80 | 3 << 2 | 1;           // its driver: -32 + 3
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX303& chip) {
      sDistortionC4 d{};
      sDistortionCalData raw{};
      ASSERT_EQ(chip.DistCalDataGet(&raw), 0u);
      std::memcpy(&d, &raw, sizeof d);
      uint32_t const version = d.version;
      float const efl = d.common[2], sensorTemp = d.chart[2][26], driverTemp = d.chart[2][27];
      float const dac = d.chart[0][7];  // after mag_oc_x / y and the five focus PFLs
      EXPECT_FLOAT_EQ(dac, -200.0f);
      EXPECT_EQ(version, 0xC401u);
      EXPECT_FLOAT_EQ(efl, 7.6f);
      EXPECT_FLOAT_EQ(sensorTemp, 25.0f);
      EXPECT_FLOAT_EQ(driverTemp, -29.0f);
      double const first = d.extra[0], second = d.extra[1];  // packed: read by value
      EXPECT_NEAR(first, 25.0 * 0.4111 - 9.7984, 1e-9);
      EXPECT_DOUBLE_EQ(second, static_cast<double>(2.55f));
      yomble::testing::Clear();
      chip.DbgLevelSet(100);
      EXPECT_TRUE(Logged("         nv_dis_efl = 7.600000\n"));
      EXPECT_TRUE(Logged("         nv_dis_chart1000_focus3_driver_temp = -29.000000\n"));
      EXPECT_TRUE(Logged("         nv_dis_base_inverse_order_0 = "));
    });
    sensor.Image(Image(13, 11, 0x50));
    Found(smb, [&](CImageSensorIMX303& chip) {
      sDistortionCalData d{};
      ASSERT_EQ(chip.DistCalDataGet(&d), 0u);
      EXPECT_EQ(V(d.version), 0u);
      EXPECT_EQ(V(d.aps_model_linear_m), 0.0);
    });
    std::vector<uint8_t> other = Image(20, 11, 0x30);
    Put(other, 0x5E8, 0xC0000001, 4);
    sensor.Image(other);
    Found(smb, [&](CImageSensorIMX303& chip) {
      sDistortionCalData d{};
      ASSERT_EQ(chip.DistCalDataGet(&d), 0u);
      EXPECT_EQ(V(d.version), 0xC301u);
      EXPECT_EQ(V(d.efl), 0.0);
      EXPECT_DOUBLE_EQ(V(d.aps_model_linear_m), -9.7984);
      EXPECT_EQ(V(d.aps_model_linear_b), 0.0);
    });
  });
}

// Stabilisation: gains, strokes and offsets by hand; all-zero corners
// give the default limits; a zero divisor leaves its field 0 with "WRN:".
TEST_F(Imx303Lens, StabilisationRecordByHandAndItsZeroDivisors) {
  Session([&](CSMBusController* smb) {
    std::vector<uint8_t> image = Image(13, 12, 0x30);
    image[9] = 0x38;       // scale 5.2313e-6, option bit 1, actuator type 5
    image[902] = 1;        // fudge 1.0
    Put(image, 926, 256, 2);   // Gx
    Put(image, 928, 256, 2);   // Gy
    Put(image, 946, 128, 2);   // Hx
    Put(image, 948, 128, 2);   // Hy
    Put(image, 896, 1220, 2);  // Ax
    Put(image, 898, 1220, 2);  // Ay
    Put(image, 1212, 100, 2);  // focus reference (100 + 1024) / 2
    image[924] = 7, image[925] = 9;
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX303& chip) {
      sOisCalData o{};
      ASSERT_EQ(chip.OisCalDataGet(&o), 0u);
      EXPECT_EQ(o.flags & 0x08, 0x08);
      EXPECT_FLOAT_EQ(o.calFudgeFactor, 1.0f);
      // sx = 128 / 256 x 256 = 128; k = trunc(312.32) = 312.
      EXPECT_EQ(o.hToMicrons[0], 65536 / 128 * 312);
      EXPECT_EQ(o.hToMicrons[1], 65536 / 128 * 312);
      EXPECT_EQ(o.micronsToB[0], 1000);
      // -(256 / 1220 x 128) x 256 = -6875.9.
      EXPECT_EQ(o.emCoupling[0], -6875);
      EXPECT_EQ(o.emCoupling[1], 6875);
      EXPECT_EQ(o.hardStopPX, 23040);
      EXPECT_EQ(o.hardStopNX, -23040);
      EXPECT_EQ(o.hardStopPY, 23040);
      EXPECT_EQ(o.hardStopNY, -23040);
      EXPECT_EQ(o.vcmStartStepDAC, 562);
      EXPECT_EQ(o.vcmStartStepValid, 1);
      EXPECT_EQ(o.hallOffsetTrim[0], 7);
      EXPECT_EQ(o.hallOffsetTrim[1], 9);
      EXPECT_FLOAT_EQ(o.vcmSensitivity, 5.2313e-6f);
      EXPECT_EQ(o.dorvaneDampingGel, 1);
      EXPECT_EQ(o.controllerVersion, 5u);
      EXPECT_EQ(o.focusActuatorID, 0x38);
      EXPECT_EQ(chip.OisCalDataGet(nullptr), 1u);
      // A new fudge factor reloads: 0.5 gives k = 156 and twice the stroke.
      EXPECT_EQ(static_cast<CImageSensor&>(chip).OisCalFudgeFactorSet(0.5f), 0u);
      ASSERT_EQ(chip.OisCalDataGet(&o), 0u);
      EXPECT_EQ(o.hToMicrons[0], 65536 / 128 * 156);
      EXPECT_EQ(o.micronsToB[0], 2000);
      // A fudge factor of 0: strokes 0 with the warning, gains 0.
      yomble::testing::Clear();
      EXPECT_EQ(chip.OisCalFudgeFactorSet(0.0f), 0u);
      ASSERT_EQ(chip.OisCalDataGet(&o), 0u);
      EXPECT_EQ(o.micronsToB[0], 0);
      EXPECT_EQ(o.hToMicrons[0], 0);
      EXPECT_TRUE(Logged("WRN: "));
    });
    // Bit 2 of byte 986: the fudge factor from bytes 999 (whole) and 1000
    // (256ths): 2 + 64 / 256 = 2.25.
    std::vector<uint8_t> second = image;
    second[986] = 0x04, second[999] = 2, second[1000] = 64;
    second[9] = 0x48;  // actuator type 6
    sensor.Image(second);
    Found(smb, [&](CImageSensorIMX303& chip) {
      sOisCalData o{};
      ASSERT_EQ(chip.OisCalDataGet(&o), 0u);
      EXPECT_FLOAT_EQ(o.calFudgeFactor, 2.25f);
      EXPECT_EQ(o.controllerVersion, 6u);
    });
    // A corner far out: its limit beyond the bound; no stroke: offsets 0.
    image[926] = 0, image[927] = 0;
    Put(image, 896, 0, 2);
    Put(image, 960, 30000, 2);
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX303& chip) {
      sOisCalData o{};
      ASSERT_EQ(chip.OisCalDataGet(&o), 0u);
      EXPECT_EQ(o.emCoupling[0], 0);
      EXPECT_TRUE(Logged("WRN: "));
      // Gains 9984 (Gx 0: sx 2048) and 159744 over 256; dy = 818 x 6875 /
      // 65536 = 85.8: PX = 624 x 85 + 39 x 30000, NX = 624 x -85.
      EXPECT_EQ(o.hardStopPX, 1223040);
      EXPECT_EQ(o.hardStopNX, -53040);
      EXPECT_EQ(o.hardStopPY, 23040);
    });
  });
}

// The older form (format bit clear): gains from Gx and Gy alone, the
// centre in whole counts from a signed byte and its 256ths, the angles, and
// the limits scaled by the gains in integer arithmetic with no stroke
// offsets.
TEST_F(Imx303Lens, TheOlderStabilisationFormHasItsCentreAnglesAndLimits) {
  Session([&](CSMBusController*) {
    std::vector<uint8_t> image = Image(13, 12, 0x30);
    Put(image, 926, 300, 2);  // Gx: 65536 / 300 x 312 = 68157
    Put(image, 928, 300, 2);  // Gy
    image[920] = 0xFE, image[921] = 0x80;  // -2 + 0.5: centre X -1
    image[922] = 0x03, image[923] = 0x80;  // 3 + 0.5: centre Y 3
    image[906] = 45;                       // angle C: 45 degrees
    image[1214] = 50;                      // temperature coefficient 2.5
    Put(image, 1212, 100, 2);              // focus reference (100 + 1024) / 2
    Put(image, 960, 100, 2), Put(image, 962, 10, 2);  // P0
    Put(image, 964, static_cast<uint16_t>(-200), 2), Put(image, 966, static_cast<uint16_t>(-5), 2);  // P1
    sOisCalData o{};
    o.calFudgeFactor = 1.0f;
    CImageSensorIMX303::sOisInputs in{};
    in.focusAt = 1212;
    in.travelFactor = 818;
    CImageSensorIMX303::OisCalFill(image.data(), static_cast<uint32_t>(image.size()), in, o, "ICSensor");
    EXPECT_EQ(V(o.hToMicrons[0]), 68157);
    EXPECT_EQ(V(o.neutralHallPosition[0]), -1);
    EXPECT_EQ(V(o.neutralHallPosition[1]), 3);
    EXPECT_FLOAT_EQ(V(o.radiansFromXtoB[0]), static_cast<float>(45 * 3.14159265358979323846 / 180));
    EXPECT_FLOAT_EQ(V(o.hToBScaling[0]), 2.5f);
    EXPECT_EQ(V(o.vcmStartStepDAC), 562);
    // Angles A and B of 0: X from both terms, Y at its bounds. P0 - centre =
    // (101, 7): 68157 x 101 / 256 = 26890 and 68157 x 7 / 256 = 1863, each
    // truncated; P1 - centre = (-199, -8): -52981 and -2129 (in floating
    // point, -55111.3).
    EXPECT_EQ(V(o.hardStopPX), 28753);
    EXPECT_EQ(V(o.hardStopNX), -55110);
    EXPECT_EQ(V(o.hardStopPY), 23040);
    EXPECT_EQ(V(o.hardStopNY), -23040);
  });
}

TEST_F(Imx303Lens, PositionSensingFieldsByProject) {
  struct Case {
    uint8_t project, version;
    uint16_t infinity, macro;
    float chart0, distance;
    uint32_t efl;
    bool eflBytes;  // the focal length's bytes at 1352-1353, else 0 (4.0 mm)
  } const cases[] = {{13, 12, 300 + 1024, 400 + 1024, 400, 100, 0x42000, true},
                     {13, 10, 300 + 1024, 400 + 1024, 400, 100, 0x42000, true},
                     {13, 22, 300 + 1024, 400 + 1024, 400, 100, 0x40000, false},
                     {14, 12, 300, 400, 401, 400, 432537, true},
                     {20, 12, 0, 0, 400, 0, 0, true}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = Image(c.project, c.version, 0x45);
      Put(image, 58, 300, 2);
      Put(image, 60, 400, 2);
      Put(image, 964, 0x8101, 2);  // project 14: 400 + 1
      if (c.eflBytes) image[1352] = 0x10, image[1353] = 0x20;
      Put(image, 1268, 0x1234, 2);
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX303& chip) {
        sImx303ApsCalData a{};
        ASSERT_EQ(chip.ApsCalDataGet(&a), 0u);
        EXPECT_EQ(a.peak_infinity, c.infinity) << int{c.project};
        EXPECT_EQ(a.peak_macro, c.macro);
        EXPECT_FLOAT_EQ(a.chart_distance[0], c.chart0);
        // Project 14 reads its charts: zero bytes are sign clear, 2000 + 1/256.
        EXPECT_FLOAT_EQ(a.chart_distance[4], c.project == 14 ? 2000.0f + 1.0f / 256 : 2000.0f);
        EXPECT_FLOAT_EQ(a.peak_distance, c.distance);
        EXPECT_EQ(a.efl_q16, c.efl);
        EXPECT_EQ(a.drive_table[0], 0x1234);
        EXPECT_EQ(a.camera_build, 0x45);
        EXPECT_EQ(chip.ApsCalDataGet(static_cast<sImx303ApsCalData*>(nullptr)), 1u);
        // Level 104: the focus lines with the module's tag.
        yomble::testing::Clear();
        EXPECT_EQ(chip.DbgLevelSet(104), 10);
        std::string const tag = c.project == 13 ? "UT" : c.project == 14 ? "NV" : "";
        EXPECT_TRUE(Logged((tag + " AF Infinity Down peak (pINFD) 11 bit unsigned DAC:        ").c_str()));
        char line[128];
        std::snprintf(line, sizeof line, "%s AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC: %8d\n",
                      tag.c_str(), c.project == 13 ? 1024 : 0);
        EXPECT_TRUE(Logged(line)) << yomble::testing::Captured();
        EXPECT_TRUE(Logged("APS_macro_ChartDistance[0x54A,0x54B]:"));
      });
    }
  });
}

// The position-sensing record's coil, position and model fields of an
// NV-layout module (project 13, version 13), each worked out by hand from
// the bytes put: the coils' scattered words (word 18 the range word of
// 1230 when 1266 is 0), the position table's runs, the signed and
// shifted words, Q1.7 bytes, 24-bit values, the model sets with their
// exponents; below build 0x40 also the focus-length scale (replacing the
// temperature coefficient), the model gain and the second focal length,
// which later builds leave 0 (the second focal length from 0x50).
TEST_F(Imx303Lens, PositionSensingTablesAndModelValuesByHand) {
  struct Case {
    uint8_t build;
    float pflScale, modelGain, eflAlt;
  } const cases[] = {{0x35, 1.5f, 2.0f, 327680.0f}, {0x45, 0, 0, 327680.0f}, {0x55, 0, 0, 0}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "build " << int{c.build});
      std::vector<uint8_t> image = Image(13, 13, c.build);
      Put(image, 1248, 0x0102, 2);
      Put(image, 1328, 0x0A0B, 2);
      Put(image, 1230, 0x0C0D, 2);
      Put(image, 1338, 0x1314, 2);
      Put(image, 1346, 0x1112, 2);
      Put(image, 1448, 0x2122, 2);
      Put(image, 1436, 0x2324, 2);
      Put(image, 1484, 0x2526, 2);
      Put(image, 1494, 0x2728, 2);
      Put(image, 1270, 0x0303, 2);
      Put(image, 1406, 0x1234, 2);
      Put(image, 1370, 0xFFFE, 2);
      image[1418] = 0x40, image[1419] = 0xC0;
      Put(image, 1457, 0x004000, 3);
      Put(image, 1460, 0xF00000, 3);
      Put(image, 1463, 0x040000, 3);
      Put(image, 1469, 0x180000, 3);
      Put(image, 1722, 0xC0000001, 4);  // AS1.30: + (1 + 0) over the base 4: 5 mm
      Put(image, 1832, 0x80010001, 4);  // AS15.16: + (1 + 0)
      Put(image, 1872, 0x80020001, 4);  // 2.0
      Put(image, 2118, 0x4000, 2);
      Put(image, 2120, 0x1800, 2);
      Put(image, 2200, 0x0004, 2);
      image[2236] = 0x10, image[2238] = 0x04, image[2239] = 0;
      Put(image, 2240, 0x0400, 2);
      Put(image, 2292, 0x4000, 2);
      Put(image, 2296, 0x0018, 2);
      Put(image, 2256, 0xFFFF, 2);
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX303& chip) {
        sImx303ApsCalData a{};
        ASSERT_EQ(chip.ApsCalDataGet(&a), 0u);
        EXPECT_EQ(a.coil_w[0], 0x0102);
        EXPECT_EQ(a.coil_w[4], 0);
        EXPECT_EQ(a.coil_w[17], 0x0A0B);
        EXPECT_EQ(a.coil_w[18], 0x0C0D);
        EXPECT_EQ(a.coil_e[7], 0x1314);
        EXPECT_EQ(a.coil_e[17], 0x1112);
        EXPECT_EQ(a.coil_e[18], 0x0C0D);
        EXPECT_EQ(a.position_table[6], 0x2122);
        EXPECT_EQ(a.position_table[8], 0x2324);
        EXPECT_EQ(a.position_table[22], 0);
        EXPECT_EQ(a.position_table[24], 0x2526);
        EXPECT_EQ(a.position_table[29], 0x2728);
        EXPECT_EQ(a.coil_words_2[0], 0x0303);
        EXPECT_EQ(a.coil_words_2[5], 0x12);
        EXPECT_EQ(a.coil_words_2[9], 0xFFFE);
        EXPECT_FLOAT_EQ(a.coef_q17[0], 0.5f);
        EXPECT_FLOAT_EQ(a.coef_q17[1], -0.5f);
        EXPECT_FLOAT_EQ(a.model_q24[0], 1.0f);
        EXPECT_FLOAT_EQ(a.model_q24[1], -1.0f);
        EXPECT_FLOAT_EQ(a.model_q24[2], 1.0f / 1024);
        EXPECT_FLOAT_EQ(a.coef_a, 1.0f / 256);
        EXPECT_FLOAT_EQ(a.coef_b, 1.5f);
        EXPECT_FLOAT_EQ(a.model_set_1[3], std::ldexp(1.0f, -30));
        EXPECT_FLOAT_EQ(a.model_set_1[4], 0);
        EXPECT_FLOAT_EQ(a.model_set_2[1], 1.0f / 1024);
        EXPECT_FLOAT_EQ(a.model_set_2[2], std::ldexp(1.0f, -20));
        EXPECT_FLOAT_EQ(a.model_value_2, 1.0f / 1024);
        EXPECT_FLOAT_EQ(a.model_set_3[0], 1.5f);
        EXPECT_FLOAT_EQ(a.model_set_3[6], 0.5f);
        EXPECT_EQ(a.model_word_4, -1);
        EXPECT_FLOAT_EQ(a.chart_values[0], 1.0f);
        EXPECT_FLOAT_EQ(a.chart_values[2], 2.0f);
        EXPECT_FLOAT_EQ(a.pfl_scale, c.pflScale);
        if (c.build < 0x40) {
          EXPECT_FLOAT_EQ(a.temp_coef, 1.5f);
        }
        EXPECT_FLOAT_EQ(a.model_gain, c.modelGain);
        EXPECT_FLOAT_EQ(a.efl_alt, c.eflAlt);
        EXPECT_EQ(a.camera_project, 0);
      });
    }
  });
}

// The IMX313 holds the extended base: six floats from build 0x40, else
// thirteen doubles, the calibration posture and the serial of 904-914.
TEST(Imx313Lens, ExtendedBaseByBuild) {
  struct Case {
    uint8_t build;
    uint32_t version;
  } const cases[] = {{0x30, 0xC300}, {0x45, 0xC400}};
  for (Case const& c : cases) {
    camera::testing::IspRig rig;
    camdev::LinkSensor sensor(0x0313, 2, 0xB180);
    sensor.Set(0xAA33, 1);
    rig.hw.i2cBus[0].Attach(CImageSensorIMX313::kAddress, &sensor);
    std::vector<uint8_t> image = Image(13, 12, c.build);
    Put(image, 0x3A0, 0x81000001, 4);  // translation x: 1.0
    Put(image, 0x446, 0x80190001, 4);  // reference temperature: 25.0
    image[919] = 3;
    image[907] = 1;  // the serial's first number, bytes 904-907: 1
    sensor.Image(image);
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
      KS_delay(0, 2);
      CImageSensor* s = CImageSensorIMX313::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
      ASSERT_NE(s, nullptr);
      auto& chip = *static_cast<CImageSensorIMX313*>(s);
      ASSERT_EQ(chip.ModuleInfoGet(), 0u);
      sExtBaseCalData raw{};
      ASSERT_EQ(chip.ExtBaseCalDataGet(&raw), 0u);
      sExtBaseUT e;
      std::memcpy(&e, &raw, sizeof e);
      uint32_t const version = e.version;
      EXPECT_EQ(version, c.version);
      if (c.build < 0x40) {
        double const x = e.c3[0], ref = e.c3[12];  // packed: read by value
        EXPECT_DOUBLE_EQ(x, 1.0);
        EXPECT_DOUBLE_EQ(ref, 25.0);
      } else {
        float const x = e.c4[0];
        EXPECT_FLOAT_EQ(x, 1.0f);
      }
      uint32_t const posture = e.ombrel_calibration_posture;
      EXPECT_EQ(posture, 3u);
      EXPECT_STREQ(e.ombrel_SN, "00000100000000000");
      EXPECT_EQ(chip.ExtBaseCalDataGet(nullptr), 1u);
      delete s;
      delete smb;
    });
  }
}

TEST_F(Imx303Lens, TheImx303HasNoExtendedBase) {
  sensor.Image(Image(13, 12, 0x30));
  With([&](CImageSensorIMX303& chip) {
    sExtBaseCalData e{};
    EXPECT_EQ(chip.ExtBaseCalDataGet(&e), 1u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.DbgLevelSet(101), 10);
    EXPECT_FALSE(Logged("ExtBase"));
  });
}

}  // namespace
