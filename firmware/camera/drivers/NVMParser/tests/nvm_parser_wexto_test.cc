// The project-variant layout: its offset fixed point, the two layouts'
// distortion records, the extrinsic translation seen only in the dump,
// the getters it does not serve, and a short image.
#include "camera/nvm_parser_wexto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calibration_image.h"
#include "nvm_test_support.h"

namespace {

using fixtures::CalibrationImage;

class NvmVariant : public nvm::testing::NvmTest {};

CalibrationImage Variant(uint8_t layout) {
  CalibrationImage m;
  m.U8(0, layout);
  m.U8(1, 0x2A);
  m.U8(2, 3);
  m.U8(3, 5 << 3);
  m.U8(4, 'P');
  m.U8(5, 2);
  m.U8(9, 3 << 5);
  m.BE32(19, 0xA1B2C3D4);
  // Distortion at 1440: radius 0x4001 (-1.0 + 2.8), oc_x 0xC001 (+1.0),
  // chart 2's sensor temperature 0xFF80 (-0.5), the APS line.
  m.BE16(1440 + 12, 0x4001);
  m.BE16(1440 + 14, 0xC001);
  m.BE16(1440 + 340 + 4, 0xFF80);
  m.BE16(1440 + 494, 0x4000);
  m.BE16(1440 + 496, 0xFFFF);
  // Extrinsic transX (4, 7, 24): sign 1, integer 3, fraction 1 -> 3.0.
  m.BE32(1056, 0x80000000u | 3u << 24 | 1u);
  return m;
}

TEST_F(NvmVariant, OffsetFixedPointAroundItsNominalValue) {
  struct Case {
    uint8_t bytes[6];
    int n, integer, fraction;
    double nominal, want;
  } const cases[] = {
      {{0x40, 0x01}, 2, 1, 14, 0.0, -1.0},
      {{0xC0, 0x01}, 2, 1, 14, 0.0, 1.0},
      {{0x80, 0x01}, 2, 1, 14, 0.0, 0.0},
      {{0x00, 0x01}, 2, 1, 14, 0.0, 0.0},
      {{0x00, 0x00}, 2, 1, 14, 0.0, -std::ldexp(1.0, -14)},
      {{0, 0, 0, 0}, 4, 1, 30, 6.6, static_cast<float>(6.6)},
      // F - 1 = 2^25 + 2 rounds once, to 2^25: 2^-5.
      {{0x02, 0, 0, 0x03}, 4, 1, 30, 0.0, 0.03125},
      {{0x80, 0, 0, 0, 0, 1}, 6, 1, 46, 0.0, 0.0},
      {{0xC0, 0, 0, 0, 0, 3}, 6, 1, 46, 0.0, 1.0 + std::ldexp(2.0, -46)},
  };
  for (Case const& c : cases)
    EXPECT_EQ(CNVMParserWextoV1::OffsetFixed(c.bytes, c.n, c.integer, c.fraction, c.nominal), c.want)
        << std::hex << int(c.bytes[0]) << int(c.bytes[1]);
  EXPECT_EQ(CNVMParserWextoV1::OffsetFixed(nullptr, 2, 1, 14, 0.0), 0.0);
  uint8_t const bad[2] = {1, 2};
  EXPECT_EQ(CNVMParserWextoV1::OffsetFixed(bad, 2, 2, 14, 0.0), 0.0);  // bits do not add up
}

TEST_F(NvmVariant, BothLayoutsFillTheDistortionRecord) {
  struct Case {
    uint8_t layout;
    double eflNominal;
    bool dorvaneNaN;
    char const* side;
  } const cases[] = {{0x14, 6.6, false, "Tele"}, {0xF3, 4.0, true, "Wide"}};
  for (Case const& c : cases) {
    CalibrationImage m = Variant(c.layout);
    ASSERT_TRUE(CNVMParserWextoV1::Recognises(m.bytes.data(), m.bytes.size()));
    yomble::testing::Clear();
    auto p = std::make_unique<CNVMParserWextoV1>("SensorNVM", nullptr, m.bytes.data(), m.bytes.size());
    EXPECT_NE(Printed().find("CNVMParserV1:  NVM is old format"), std::string::npos);
    sDistortionCalData d{};
    ASSERT_EQ(p->GetDistortionCalData(&d), 0u);
    EXPECT_EQ(d.version, 0xC302u);
    EXPECT_EQ(+d.radius, static_cast<float>(-1.0f + static_cast<float>(2.8)));
    EXPECT_EQ(+d.oc_x, 1.0);
    EXPECT_EQ(+d.efl, static_cast<float>(c.eflNominal));
    EXPECT_EQ(+d.chart[3].focus_pfl[4], static_cast<float>(c.eflNominal));
    EXPECT_EQ(+d.calib_sensor_temp, -0.5);
    EXPECT_EQ(+d.aps_model_linear_m, std::ldexp(1.0, -8));
    EXPECT_EQ(+d.aps_model_linear_b, -std::ldexp(1.0, -12));
    EXPECT_TRUE(std::isnan(+d.chart[0].focus_dac[3]));
    EXPECT_EQ(std::isnan(+d.chart[4].dorvane_b2), c.dorvaneNaN);
    EXPECT_EQ(+d.pixSize_um, 0.0);
    sExtBaseCalData e{};
    EXPECT_EQ(p->GetExtBaseCalData(&e), 1u);
    EXPECT_EQ(p->GetBuildInfoCameraProject(), 0x2Au);
    EXPECT_EQ(p->GetBuildInfoIntegratorPlantCode(), 5u);
    EXPECT_EQ(p->GetBuildInfoActuator(), 3u);
    EXPECT_EQ(p->GetBuildInfoPPPYWW(), 0xA1B2C3D4u);
    EXPECT_EQ(p->GetRevision(), c.layout);
    uint16_t first = 7, second = 8;
    EXPECT_EQ(p->GetAFLimits(&first, &second), 0u);
    EXPECT_EQ(first, 7);
    sOisCalData ois{};
    ois.flags = 0x55;
    EXPECT_EQ(p->GetOISCalData(&ois), 0u);
    EXPECT_EQ(ois.flags, 0x55);
    // The other calibrations this layout does not hold: 0, nothing written.
    uint16_t colour[4] = {1, 2, 3, 4};
    EXPECT_EQ(p->GetABSColorCal(&colour[0], &colour[1], &colour[2], &colour[3]), 0u);
    EXPECT_EQ(colour[0] + colour[1] + colour[2] + colour[3], 10);
    EXPECT_EQ(p->GetAFPeakLimits(&first, &second), 0u);
    EXPECT_EQ(first + second, 15);
    uint8_t shading[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(p->GetLSC(shading), 0u);
    EXPECT_EQ(shading[0] + shading[7], 18);
    sApsCalData aps{};
    aps.oisBiasReg = 0x77;
    EXPECT_EQ(p->GetAPSCalData(&aps), 0u);
    EXPECT_EQ(aps.oisBiasReg, 0x77);
    yomble::testing::Clear();
    p->SpecialFn(0, 0, 0, 0);
    std::string const dump = Printed();
    EXPECT_NE(dump.find(std::string(c.side) + " ExtBase:"), std::string::npos);
    EXPECT_EQ(dump.find("transX") != std::string::npos, c.layout == 0x14);
    if (c.layout == 0x14) {
      EXPECT_NE(dump.find("         transX = 3.0000000"), std::string::npos);
    }
    yomble::testing::Clear();
    p->SpecialFn(0, 1, CNVMParserWextoV1::kDebugConfirm, 0);
    EXPECT_NE(Printed().find(std::string("WextoV1 - ") + c.side + " Distortion Calibrateion Data:"), std::string::npos);
    EXPECT_NE(Printed().find("unsigned char Chart2000[208] = {"), std::string::npos);
  }
}

TEST_F(NvmVariant, AShortImageHasNoDistortionAndOtherMemoriesAreNotThisLayout) {
  CalibrationImage m = Variant(0xF3);
  yomble::testing::Clear();
  auto p = std::make_unique<CNVMParserWextoV1>("SensorNVM", nullptr, m.bytes.data(), 1500);
  EXPECT_NE(Printed().find("section pDistortion out of range"), std::string::npos);
  sDistortionCalData d{};
  EXPECT_EQ(p->GetDistortionCalData(&d), 1u);
  auto q = std::make_unique<CNVMParserWextoV1>("SensorNVM", nullptr, m.bytes.data(), 3);
  EXPECT_EQ(q->GetBuildInfoCameraProject(), 0u);
  struct Case {
    uint8_t first, fifth;
    size_t size;
    bool want;
  } const cases[] = {{0x14, 'P', 4096, true}, {0xF3, 'P', 5, true}, {0xF3, 'P', 4, false},
                     {0x15, 'P', 4096, false}, {0x14, 'Q', 4096, false}};
  for (Case const& c : cases) {
    uint8_t raw[8] = {c.first, 0, 0, 0, c.fifth};
    EXPECT_EQ(CNVMParserWextoV1::Recognises(raw, c.size), c.want) << int(c.first) << " " << c.size;
  }
}

}  // namespace

namespace {

TEST_F(NvmVariant, EachHeaderCodeAndDistortionFieldAtItsOffset) {
  CalibrationImage m = Variant(0x14);
  for (size_t k = 1; k < 30; ++k)
    if (k != 4) m.U8(k, static_cast<uint8_t>(0x10 + k));
  m.U8(10, 0x3A);
  // Every distortion byte differs from its neighbours.
  for (size_t k = 0; k < 498; ++k) m.U8(1440 + k, static_cast<uint8_t>(k * 37 + 11));
  CNVMParserWextoV1 p("SensorNVM", nullptr, m.bytes.data(), m.bytes.size());
  EXPECT_EQ(p.GetBuildInfoCameraProject(), 0x11u);
  EXPECT_EQ(p.GetBuildInfoProjectVersion(), 0x12u);
  EXPECT_EQ(p.GetBuildInfoIntegratorPlantCode(), 0x13u >> 3);
  EXPECT_EQ(p.GetBuildInfoCameraBuild(), 0x50u);
  EXPECT_EQ(p.GetBuildInfoConfigNumber(), 0x15u);
  EXPECT_EQ(p.GetBuildInfoIRCF(), 0x16u);
  EXPECT_EQ(p.GetBuildInfoSensor(), 0x18u);
  EXPECT_EQ(p.GetBuildInfoActuator(), 0x19u >> 5);
  EXPECT_EQ(p.GetBuildInfoLens(), 0x3Au >> 5);  // 0x1A would read 0 at either shift
  EXPECT_EQ(p.GetBuildInfoAPS(), 0x1Du);
  EXPECT_EQ(p.GetRevision(), 0x14u);
  EXPECT_EQ(p.GetBuildInfoSubstrate(), 0x16u);
  EXPECT_EQ(p.GetBuildInfoDriver(), 0x1Bu);
  EXPECT_EQ(p.GetBuildInfoDorvaneSensor(), 0x1Cu);
  EXPECT_EQ(p.GetBuildInfoFlex(), 0x1Eu);
  EXPECT_EQ(p.GetBuildInfoStiffener(), 0x1Fu);
  EXPECT_EQ(p.GetBuildInfoPPPYWW(), 0x23242526u);
  EXPECT_EQ(p.GetBuildInfoDSSSS(), 0x272829u);
  EXPECT_EQ(p.GetBuildInfoEEEERX(), 0x2A2B2C2Du);

  uint8_t const* const b = m.bytes.data() + 1440;
  auto field = [&](size_t at, int n, int i, int f, double c = 0.0) {
    return CNVMParserWextoV1::OffsetFixed(b + at, n, i, f, c);
  };
  sDistortionCalData d{};
  EXPECT_EQ(p.GetDistortionCalData(&d), 0u);
  struct Form {
    int n, i, f;
  } const forms[8] = {{4, 8, 23}, {4, 7, 24}, {4, 6, 25}, {4, 5, 26}, {4, 2, 29}, {6, 1, 46}, {6, 1, 46}, {4, 7, 24}};
  auto group = [&](size_t at, int count, double const* got, char const* name) {
    for (int k = 0; k < count; ++k) {
      EXPECT_EQ(got[k], field(at, forms[k].n, forms[k].i, forms[k].f)) << name << " " << k;
      at += static_cast<size_t>(forms[k].n);
    }
  };
  EXPECT_EQ(+d.error_reprojection_mean, field(0, 4, 7, 24));
  EXPECT_EQ(+d.error_reprojection_max, field(4, 4, 7, 24));
  EXPECT_EQ(+d.efl, field(8, 4, 1, 30, 6.6));
  EXPECT_EQ(+d.radius, field(12, 2, 1, 14, 2.8));
  EXPECT_EQ(+d.oc_x, field(14, 2, 1, 14));
  EXPECT_EQ(+d.oc_y, field(16, 2, 1, 14));
  EXPECT_EQ(+d.dis_oc_x, field(18, 2, 1, 14));
  EXPECT_EQ(+d.dis_oc_y, field(20, 2, 1, 14));
  auto twos = [&](size_t at, int e) { return static_cast<int16_t>(b[at] << 8 | b[at + 1]) * std::ldexp(1.0, -e); };
  EXPECT_EQ(+d.aps_model_linear_m, twos(494, 22));
  EXPECT_EQ(+d.aps_model_linear_b, twos(496, 12));
  EXPECT_EQ(+d.calib_sensor_temp, twos(340 + 4, 8));
  struct Group {
    size_t at;
    int count;
    double const* got;
    char const* name;
  } const groups[] = {{22, 7, d.base_inverse_order, "base_inverse_order"},
                      {54, 7, d.dynamic_inverse_order, "dynamic_inverse_order"},
                      {86, 7, d.base_order, "base_order"},
                      {118, 7, d.dynamic_order, "dynamic_order"},
                      {350, 8, d.base_approx_inverse_coef_order, "base_approx_inverse_coef_order"},
                      {386, 8, d.dynamic_approx_inverse_coef_order, "dynamic_approx_inverse_coef_order"},
                      {422, 8, d.base_approx_coef_order, "base_approx_coef_order"},
                      {458, 8, d.dynamic_approx_coef_order, "dynamic_approx_coef_order"}};
  for (Group const& g : groups) {
    double v[8];
    std::memcpy(v, g.got, sizeof(double) * static_cast<size_t>(g.count));
    group(g.at, g.count, v, g.name);
  }
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    sDistortionChartC3 c;
    std::memcpy(&c, &d.chart[k], sizeof c);
    EXPECT_EQ(c.mag_oc_x, field(150 + 4 * k, 2, 1, 14));
    EXPECT_EQ(c.mag_oc_y, field(152 + 4 * k, 2, 1, 14));
    for (size_t j = 0; j < 5; ++j) EXPECT_EQ(c.focus_pfl[j], field(170 + 20 * k + 4 * j, 4, 1, 30, 6.6)) << j;
    EXPECT_EQ(c.focus_pfl_zestimate[2], field(320 + 4 * k, 4, 15, 16));
    EXPECT_EQ(c.focus_sensor_temp[2], twos(340 + 2 * k, 8));
    // The other focus positions' estimates and temperatures stay 0.
    EXPECT_EQ(c.focus_pfl_zestimate[0] + c.focus_pfl_zestimate[4] + c.focus_sensor_temp[1] + c.focus_sensor_temp[3], 0.0);
  }

  // The header lines and the extrinsic byte map's length.
  p.Info();
  EXPECT_NE(Printed().find("CNVMParserWextoV1\nCamera Project                          0x11\n"
                           "Camera Version                          0x12\n"
                           "Camera Build                            0x50\n"
                           "Camera Config                           0x15\n"),
            std::string::npos)
      << Printed();
  p.SpecialFn(0, 0, CNVMParserV1::kDebugConfirm, 0);
  EXPECT_NE(Printed().find("unsigned char ExtrinsicCalDataTele[360] = {"), std::string::npos);
}

}  // namespace

namespace {

// Whether `text` holds each of `lines`, in that order.
void ExpectInOrder(std::string const& text, std::vector<std::string> const& lines) {
  size_t at = 0;
  for (std::string const& l : lines) {
    size_t const found = text.find(l, at);
    ASSERT_NE(found, std::string::npos) << l << "\n" << text;
    at = found + l.size();
  }
}

std::string Line(char const* prefix, char const* name, double value) {
  char text[160];
  snprintf(text, sizeof text, "         %s%s = %.16f\n", prefix, name, value);
  return text;
}

// The distortion dump: the lens body's labels in record order, each
// chart's lines under its distance, the mount-side fields on the wide
// side only; the debug entry's other codes print nothing.
TEST_F(NvmVariant, TheDistortionDumpByLayout) {
  for (uint8_t layout : {uint8_t(0x14), uint8_t(0xF3)}) {
    SCOPED_TRACE(int(layout));
    CalibrationImage m = Variant(layout);
    for (size_t k = 0; k < 498; ++k) m.U8(1440 + k, static_cast<uint8_t>(k * 29 + 3));
    CNVMParserWextoV1 p("SensorNVM", nullptr, m.bytes.data(), m.bytes.size());
    sDistortionCalData d{};
    ASSERT_EQ(p.GetDistortionCalData(&d), 0u);
    bool const wide = layout == 0xF3;
    std::vector<std::string> want = {std::string("WextoV1 - ") + (wide ? "Wide" : "Tele") +
                                     " Distortion Calibrateion Data:\n"};
    struct Head {
      char const* name;
      double value;
    } const head[] = {{"error_reprojection_mean", d.error_reprojection_mean},
                      {"error_reprojection_max", d.error_reprojection_max},
                      {"efl", d.efl},
                      {"radius", d.radius},
                      {"oc_x", d.oc_x},
                      {"oc_y", d.oc_y},
                      {"dis_oc_x", d.dis_oc_x},
                      {"dis_oc_y", d.dis_oc_y}};
    for (Head const& h : head) want.push_back(Line("", h.name, h.value));
    struct Group {
      char const* name;
      void const* values;
      int count;
    } const groups[] = {{"base_inverse_order", d.base_inverse_order, 7},
                        {"dynamic_inverse_order", d.dynamic_inverse_order, 7},
                        {"base_order", d.base_order, 7},
                        {"dynamic_order", d.dynamic_order, 7},
                        {"base_approx_inverse_coef_order", d.base_approx_inverse_coef_order, 8},
                        {"dynamic_approx_inverse_coef_order", d.dynamic_approx_inverse_coef_order, 8},
                        {"base_approx_coef_order", d.base_approx_coef_order, 8},
                        {"dynamic_approx_coef_order", d.dynamic_approx_coef_order, 8}};
    for (Group const& g : groups) {
      double v[8];  // the record is packed: its arrays are read through a copy
      std::memcpy(v, g.values, sizeof(double) * static_cast<size_t>(g.count));
      for (int k = 0; k < g.count; ++k) {
        std::string const name = std::string(g.name) + "_" + std::to_string(2 * k + 2);
        want.push_back(Line("", name.c_str(), v[k]));
      }
    }
    want.push_back(Line("", "aps_model_linear_m", d.aps_model_linear_m));
    want.push_back(Line("", "aps_model_linear_b", d.aps_model_linear_b));
    int const distances[5] = {400, 700, 1000, 1500, 2000};
    for (int c = 0; c < 5; ++c) {
      sDistortionChartC3 chart;
      std::memcpy(&chart, &d.chart[c], sizeof chart);
      std::string const prefix = "chart" + std::to_string(distances[c]) + "_";
      want.push_back(Line(prefix.c_str(), "mag_oc_x", chart.mag_oc_x));
      want.push_back(Line(prefix.c_str(), "mag_oc_y", chart.mag_oc_y));
      struct Series {
        char const* name;
        double const* v;
      } const series[] = {{"pfl", chart.focus_pfl},
                          {"dac", chart.focus_dac},
                          {"pfl_zestimate", chart.focus_pfl_zestimate},
                          {"sensor_temp", chart.focus_sensor_temp}};
      for (Series const& row : series)
        for (int j = 0; j < 5; ++j) {
          std::string const name = "focus" + std::to_string(j + 1) + "_" + row.name;
          want.push_back(Line(prefix.c_str(), name.c_str(), row.v[j]));
        }
      if (wide) {
        want.push_back(Line(prefix.c_str(), "dorvane_h1", chart.dorvane_h1));
        want.push_back(Line(prefix.c_str(), "dorvane_b2", chart.dorvane_b2));
      }
    }
    yomble::testing::Clear();
    EXPECT_EQ(p.SpecialFn(0, 1, 0, 0), 0u);
    std::string const dump = Printed();
    ExpectInOrder(dump, want);
    EXPECT_EQ(dump.find("dorvane") != std::string::npos, wide);
    EXPECT_EQ(dump.find("unsigned char"), std::string::npos);  // no byte maps without the confirmation
    // Only code 0 and modes 0 and 1 print.
    for (auto const& call : {std::pair<unsigned, unsigned>{1, 0}, {1, 1}, {0, 2}}) {
      yomble::testing::Clear();
      EXPECT_EQ(p.SpecialFn(call.first, call.second, CNVMParserV1::kDebugConfirm, 0), 0u);
      EXPECT_EQ(Printed(), "") << call.first << " " << call.second;
    }
  }
}

}  // namespace
