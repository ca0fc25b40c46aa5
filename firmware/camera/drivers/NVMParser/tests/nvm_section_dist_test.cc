// The distortion and extrinsic sections through the sectioned parser:
// output sizes by project and board, pixel-size defaults and positions,
// the extrinsic model's optical-centre flip, the axis conversions of both
// slots, presence flags, the module-serial check, the older layouts, the
// APS fields both kinds derive, replacement without a leak, and sections
// too short for their version.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calibration_image.h"
#include "camera/nvm_parser_dual.h"
#include "camera/nvm_section_dist.h"
#include "nvm_test_support.h"
#include "yomble/iop_channel.h"

namespace {

using fixtures::CalibrationImage;

constexpr size_t kDist = 0x100, kExt = 0x300;

class NvmDistExt : public nvm::testing::NvmTest {
 protected:
  void TearDown() override {
    CNVMParserDualCamera::BoardIdSet(0);
    nvm::testing::NvmTest::TearDown();
  }
  std::unique_ptr<CNVMParserDualCamera> Parse(CalibrationImage const& m) {
    return std::unique_ptr<CNVMParserDualCamera>(static_cast<CNVMParserDualCamera*>(
        CNVMParserDualCamera::IsSupported("RearSensorNVMV2", nullptr, m.bytes.data(), m.bytes.size(), 0x337)));
  }
  sDistortionCalDataC306 Dist(CalibrationImage const& m, uint32_t* status = nullptr) {
    auto p = Parse(m);
    sDistortionCalData d;
    std::memset(&d, 0, sizeof d);
    uint32_t const s = p->GetDistortionCalData(&d);
    if (status) *status = s;
    sDistortionCalDataC306 c;
    std::memcpy(&c, &d, sizeof c);
    return c;
  }
  sExtBaseCalData Ext(CalibrationImage const& m, uint32_t* status = nullptr) {
    auto p = Parse(m);
    sExtBaseCalData e;
    std::memset(&e, 0, sizeof e);
    uint32_t const s = p->GetExtBaseCalData(&e);
    if (status) *status = s;
    return e;
  }
};

CalibrationImage Module(uint16_t project, uint8_t build = 0x30, uint32_t pppyww = 0, uint32_t dssss = 0,
                        uint32_t eeeerx = 0) {
  CalibrationImage m;
  m.Sectioned(2);
  m.U16(6, 0x40);
  m.BuildInfoH2(0x40, 2, project, 0x10, 1, build, 1);
  m.BE32(0x40 + 8, pppyww);
  m.BE24(0x40 + 12, dssss);
  m.BE32(0x40 + 15, eeeerx);
  return m;
}

// A format-2 distortion section written from its layout table.
void DistH2(CalibrationImage& m, uint8_t version, float pixel = 0.0f, size_t pixelAt = 437) {
  m.U16(26, kDist);
  size_t const s = kDist;
  m.U8(s, version);
  m.F32(s + 11, 4.25f);
  m.F24(s + 15, 2.5f);
  m.F24(s + 18, 0.125f);   // dis_oc_x
  m.F24(s + 21, -0.25f);   // dis_oc_y
  m.F24(s + 24, 0.5f);     // oc_x
  m.F24(s + 27, -0.75f);   // oc_y
  for (size_t k = 0; k < 5; ++k) m.F32(s + 30 + 4 * k, 1.0f + static_cast<float>(k));
  for (size_t k = 0; k < 3; ++k) m.F64(s + 50 + 8 * k, 1e-3 * static_cast<double>(k + 1));
  m.F32(s + 118, -2.0f);
  m.F64(s + 154, 7.5e-5);  // baseInverseCoef[7]
  for (size_t k = 0; k < 8; ++k) m.U8(s + 206 + k, static_cast<uint8_t>(2 * k + 2));
  for (size_t k = 0; k < 8; ++k) m.F16(s + 222 + 2 * k, 100.0f + 10.0f * static_cast<float>(k));
  m.F32(s + 238, 0.5f);
  m.F32(s + 242, -1.5f);
  m.F32(s + 250, 10.0f);
  m.F32(s + 254, 20.0f);
  if (pixel != 0.0f) m.F16(s + pixelAt, pixel);
}

// A revision-1 header whose dual header names a plain-format version-5
// distortion section (project 44).
CalibrationImage VersionFiveModule() {
  CalibrationImage m;
  m.Sectioned(1);
  CalibrationImage::Build b;
  b.revision = 2;
  b.project = 44;
  m.BuildInfo(0x40, b);
  CalibrationImage::Dual dual;
  dual.distortion = static_cast<uint16_t>(kDist);
  m.DualHeader(0x600, dual);
  m.DistortionV5(kDist, CalibrationImage::Distortion{});
  return m;
}

// A format-2 extrinsic section: model byte 11, groups at 12 and 30.
void ExtH2(CalibrationImage& m, uint8_t version, uint8_t model, float const pose[6]) {
  m.U16(22, kExt);
  m.U8(kExt, version);
  m.U8(kExt + 11, model);
  for (size_t g : {size_t{12}, size_t{30}})
    for (size_t k = 0; k < 6; ++k) m.F24(kExt + g + 3 * k, pose[k] + (g == 30 ? 100.0f : 0.0f));
}

constexpr float kPose[6] = {1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 10.0f};

// ---------------------------------------------------------------- distortion

TEST_F(NvmDistExt, OutputSizesByProjectAndBoard) {
  struct Case {
    uint8_t version;
    uint16_t project;
    uint32_t board;
    uint16_t sizes[2][3];  // configuration 0, 1: width, 4:3, 16:9; zeros when none written
  } const cases[] = {
      {1, 44, 196, {{640, 512, 400}, {640, 512, 400}}},   {1, 44, 164, {{672, 480, 360}, {1152, 864, 648}}},
      {2, 54, 164, {{640, 480, 360}, {640, 480, 360}}},   {6, 40, 196, {{640, 512, 400}, {640, 512, 400}}},
      {3, 40, 172, {{1224, 936, 720}, {1224, 936, 720}}}, {4, 53, 164, {{1224, 936, 720}, {1224, 936, 720}}},
      {1, 53, 164, {{0, 0, 0}, {0, 0, 0}}},               {9, 60, 196, {{0, 0, 0}, {0, 0, 0}}},
  };
  for (Case const& c : cases) {
    CNVMParserDualCamera::BoardIdSet(c.board);
    CalibrationImage m = Module(c.project);
    DistH2(m, c.version);
    yomble::testing::Clear();
    uint32_t status = 9;
    sDistortionCalDataC306 const d = Dist(m, &status);
    SCOPED_TRACE(std::to_string(c.version) + " project " + std::to_string(c.project));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(+d.version, 0xC306u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(+d.outputWidth[k], c.sizes[k][0]);
      EXPECT_EQ(+d.outputHeight4x3[k], c.sizes[k][1]);
      EXPECT_EQ(+d.outputHeight16x9[k], c.sizes[k][2]);
    }
    bool const unknown = c.sizes[0][0] == 0;
    EXPECT_EQ(Printed().find("ParseDistCalData: Unsupport project") != std::string::npos, unknown) << Printed();
    // The rest is filled all the same.
    EXPECT_EQ(+d.efl, 4.25);
    EXPECT_EQ(+d.baseCoef[4], 5.0);
    EXPECT_EQ(+d.baseCoef[7], 3e-3);
    EXPECT_EQ(+d.baseInverseCoef[0], -2.0);
    EXPECT_EQ(+d.baseInverseCoef[7], 7.5e-5);
    EXPECT_EQ(+d.basePolynomialOrder[7], 16);
    EXPECT_EQ(+d.chartFocus[3], 130.0);
    EXPECT_EQ(+d.calib_sensor_temp, 160.0);  // a copy of element 6
    EXPECT_EQ(+d.aps_model_linear_b, -1.5);
    EXPECT_EQ(+d.focusPFLChartMax, 20.0);
    if (c.version < 9) {
      EXPECT_EQ(+d.pixelScale, c.project == 40 ? 0.5 : 1.0);
    }
  }
}

TEST_F(NvmDistExt, PixelSizeDefaultsAndPositions) {
  struct Case {
    uint8_t version;
    uint16_t project;
    float stored;
    size_t at;
    double pixel;
  } const cases[] = {
      {4, 53, 0.0f, 275, static_cast<double>(0.9f)}, {4, 44, 0.0f, 275, static_cast<double>(1.4f)},
      {1, 54, 0.0f, 437, 1.0},                       {1, 44, 1.25f, 437, 1.25},
      {4, 44, 1.125f, 275, 1.125},                   {1, 53, 0.0f, 437, 0.0},  // no default for 53 here
      {9, 53, 0.0f, 271, static_cast<double>(0.9f)}, {10, 44, 0.75f, 271, 0.75},
      {1, 44, -0.0f, 437, static_cast<double>(1.4f)},  // a negative zero takes the default
      {1, 40, 0.0f, 437, 1.0},
  };
  for (Case const& c : cases) {
    CalibrationImage m = Module(c.project);
    DistH2(m, c.version, c.stored, c.at);
    if (std::signbit(c.stored) && c.stored == 0.0f) m.U16(kDist + c.at, 0x8000);
    if (c.version >= 9) m.F16(kDist + 275, 3.0f);  // read by version 4, not by 9 and 10
    if (c.version >= 9) m.F16(kDist + 281, 0.5f);
    sDistortionCalDataC306 const d = Dist(m);
    SCOPED_TRACE(std::to_string(c.version) + " project " + std::to_string(c.project));
    EXPECT_EQ(+d.pixelSize, c.pixel);
    EXPECT_EQ(+d.pixSize_nm, c.pixel * 1000.0);
    if (c.version >= 9) {
      EXPECT_EQ(+d.pixelScale, 0.5);
    }
  }
  EXPECT_NEAR(static_cast<double>(0.9f) * 1000.0, 899.99997, 1e-4);
}

TEST_F(NvmDistExt, ExtrinsicModelOneFlipsTheOpticalCentreX) {
  for (uint8_t model : {0, 1, 2}) {
    CalibrationImage m = Module(44);
    DistH2(m, 1);
    if (model) ExtH2(m, 3, model, kPose);
    sDistortionCalDataC306 const d = Dist(m);
    SCOPED_TRACE(int(model));
    EXPECT_EQ(+d.oc_x, model == 1 ? -0.5 : 0.5);
    EXPECT_EQ(+d.dis_oc_x, model == 1 ? -0.125 : 0.125);
    EXPECT_EQ(+d.oc_y, -0.75);
    EXPECT_EQ(+d.dis_oc_y, -0.25);
  }
}

TEST_F(NvmDistExt, ApsFieldsFromTheDistortionSection) {
  // f 4.25 mm; chart z-estimates 100, 110, 120 and (2000 mm) 130 um.
  double const f = 4.25f;
  double const near = 1.0 / (1.0 / f - 0.008189136291795305);
  struct Case {
    uint16_t project;
    uint8_t build;
    uint32_t opticalOffset;  // raw bits at 246
    bool farChartZero;       // the half at 228
    float word;              // the offset expected as a float
  } const cases[] = {
      {44, 80, 0x3E800000u, false, 0.25f},
      {44, 80, 0, true, static_cast<float>(((f - 0.1) + (f - 0.11) + (f - 0.12)) / 3.0)},
      {54, 80, 0, false, static_cast<float>(0.25 * ((near - 0.1) + (f - 0.11) + (f - 0.12) + (f - 0.13)))},
      {54, 81, 0, false, 0.0f},
  };
  // A focal length of 0 cannot be refocused: the word stays 0, an error line.
  {
    CalibrationImage m = Module(44, 80);
    DistH2(m, 3);
    m.F32(kDist + 11, 0.0f);
    m.U16(kDist + 433, 0x1234);
    m.F16(kDist + 435, 6.5f);
    auto p = Parse(m);
    sApsCalData a;
    std::memset(&a, 0, sizeof a);
    yomble::testing::Clear();
    p->GetAPSCalData(&a, kApsSourceDefault);
    EXPECT_EQ(a.distortionWord, 0u);
    EXPECT_EQ(a.distortionCode, 0x1234);  // version 3's own values all the same
    EXPECT_EQ(a.distortionValue, 6.5f);
    EXPECT_NE(Printed().find("invalid divisor"), std::string::npos);
  }
  for (Case const& c : cases) {
    CalibrationImage m = Module(c.project, c.build);
    DistH2(m, 1);
    m.U32(kDist + 246, c.opticalOffset);
    if (c.farChartZero) m.U16(kDist + 228, 0);
    auto p = Parse(m);
    sApsCalData a;
    std::memset(&a, 0, sizeof a);
    p->GetAPSCalData(&a, kApsSourceDefault);
    float word;
    std::memcpy(&word, &a.distortionWord, sizeof word);
    SCOPED_TRACE(std::to_string(c.project) + " " + std::to_string(c.farChartZero));
    EXPECT_EQ(word, c.word);  // the same sums in the same order: exactly
    EXPECT_EQ(a.EFL, static_cast<int32_t>(4.25 * 65536.0));
    EXPECT_EQ(a.dynamicDistortionFactor_b, -1.5f);
    EXPECT_EQ(a.chartZEstimate[2], 120.0f);
    EXPECT_EQ(a.chartZEstimate[3], 120.0f);  // the 1000-mm chart again for 1500 mm
    EXPECT_EQ(a.chartZEstimate[4], c.farChartZero ? 0.0f : 130.0f);
    EXPECT_EQ(a.pflZEstimate, 120.0f);
    EXPECT_EQ(a.dynamicDistortionFactor_m, 0.5f);
  }
}

TEST_F(NvmDistExt, VersionFiveSectionFillsFourCharts) {
  CalibrationImage m = VersionFiveModule();
  auto p = Parse(m);
  ASSERT_NE(p->SectionParser(kNvmDistCal), nullptr);
  sDistortionCalData d;
  std::memset(&d, 0x5A, sizeof d);
  ASSERT_EQ(p->GetDistortionCalData(&d), 0u);
  EXPECT_EQ(+d.version, 0xC305u);
  EXPECT_EQ(+d.efl, 4.25);
  EXPECT_EQ(+d.chart[0].focus_pfl_zestimate[0], 10.0);
  EXPECT_EQ(+d.chart[4].dorvane_b2, 9.0);   // the 2000-mm chart
  EXPECT_EQ(+d.chart[3].mag_oc_x, 0.0);     // the 1500-mm chart untouched (record zeroed)
  EXPECT_EQ(+d.chart[2].focus_sensor_temp[2], +d.chart[2].focus_pfl_zestimate[3]);
  EXPECT_EQ(+d.calib_sensor_temp, +d.chart[2].focus_sensor_temp[2]);
  EXPECT_EQ(+d.pixSize_nm, 1250.0);
}

// ---------------------------------------------------------------- extrinsic

TEST_F(NvmDistExt, SlotsPresenceAndAxisConversion) {
  struct Case {
    uint8_t version, model;
    uint8_t present[2];
    double transX0, transZ0, rotZ0;  // slot 0 after conversion
  } const cases[] = {
      {3, 3, {1, 1}, 1.0, 3.0, 10.0},  {3, 1, {1, 1}, -1.0, 3.0, -10.0}, {3, 2, {1, 1}, 1.0, -3.0, -10.0},
      {2, 3, {0, 1}, 0.0, 0.0, 0.0},   {4, 3, {1, 0}, 1.0, 3.0, 10.0},   {6, 1, {1, 0}, -1.0, 3.0, -10.0},
      {3, 5, {1, 1}, 1.0, 3.0, 10.0},
  };
  for (Case const& c : cases) {
    CalibrationImage m = Module(44);
    ExtH2(m, c.version, c.model, kPose);
    m.F24(kExt + (c.version == 2 || c.version == 3 ? 51 : 33), 0.001953125f);
    yomble::testing::Clear();
    uint32_t status = 9;
    sExtBaseCalData const e = Ext(m, &status);
    SCOPED_TRACE(std::to_string(c.version) + " model " + std::to_string(c.model));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(+e.version, 0x9030u);
    EXPECT_EQ(+e.slots.extrinsicPresent[0], c.present[0]);
    EXPECT_EQ(+e.slots.extrinsicPresent[1], c.present[1]);
    EXPECT_EQ(+e.slots.extrinsicModel, 3);
    EXPECT_NEAR(+e.slots.transX[0], c.transX0, 1e-6);
    EXPECT_NEAR(+e.slots.transZ[0], c.transZ0, 1e-6);
    EXPECT_NEAR(+e.slots.rotZ[0], c.rotZ0, 1e-3);
    EXPECT_NEAR(+e.slots.rotX[0], 0.0, 1e-3);
    if (c.present[1]) {
      EXPECT_NEAR(std::fabs(+e.slots.transX[1]), 101.0, 1e-4);
    }
    EXPECT_FLOAT_EQ(static_cast<float>(e.slots.DEFLdt), 0.001953125f);
    EXPECT_EQ(Printed().find("unsupported model number 5") != std::string::npos, c.model == 5);
  }
}

TEST_F(NvmDistExt, ModuleSerialCheckOfVersionSeven) {
  for (bool match : {true, false}) {
    CalibrationImage m = Module(44, 0x30, 0x11223344, 0x556677, 0x8899AABB);
    ExtH2(m, 7, 3, kPose);
    m.BE32(kExt + 62, 0x11223344);
    m.BE24(kExt + 66, 0x556677);
    m.BE32(kExt + 69, match ? 0x8899AABB : 0x8899AABC);
    yomble::testing::Clear();
    auto p = Parse(m);
    auto* ext = static_cast<CNVMParserExtCal*>(p->SectionParser(kNvmExtCal));
    ASSERT_NE(ext, nullptr) << match;
    EXPECT_EQ(ext->Valid(), match);
    EXPECT_EQ(Printed().find("inval 0x11223344556677") != std::string::npos, !match) << Printed();
    // Used all the same: the record is the version-3 one.
    sExtBaseCalData e;
    std::memset(&e, 0x33, sizeof e);
    ASSERT_EQ(p->GetExtBaseCalData(&e), 0u);
    EXPECT_EQ(+e.version, 0x9030u);
    EXPECT_EQ(+e.slots.extrinsicPresent[1], 1);
    EXPECT_EQ(+e.slots.reserved[0], 0);  // the whole record was cleared first
    yomble::testing::Clear();
    p->Info();
    EXPECT_EQ(Printed().find("module serial mismatch") != std::string::npos, !match);
  }
}

// The older extrinsic layout behind a revision-1 header's dual header.
CalibrationImage OlderExtrinsic(uint8_t project, uint8_t version, uint8_t build, uint8_t lens) {
  CalibrationImage r1;
  r1.Sectioned(1);
  CalibrationImage::Build b;
  b.revision = 2, b.project = project, b.version = version, b.cameraBuild = build, b.lens = lens;
  r1.BuildInfo(0x40, b);
  CalibrationImage::Dual dual;
  dual.extrinsic = static_cast<uint16_t>(kExt);
  r1.DualHeader(0x600, dual);
  CalibrationImage::Extrinsic x;
  r1.ExtrinsicV2(kExt, x);
  return r1;
}

TEST_F(NvmDistExt, OlderLayoutWithItsOverridesAndApsFields) {
  struct Case {
    uint8_t project, version, build, lens;
    double wideDEFLdt, wideTemp;
    float apsTemp, coe;
  } const cases[] = {
      {35, 27, 48, 1, 0.00048828125, 0.0, -99.0f, 0.48828125f},
      {35, 25, 48, 1, 0.000800000037997961, 31.0, 31.0f, 0.800000037997961f},
      {35, 25, 48, 2, 0.0008999999845400453, 31.0, 31.0f, 0.8999999845400453f},
      {54, 25, 48, 1, 0.00048828125, 31.0, 29.0f, 0.244140625f},
      {44, 25, 48, 1, 0.00048828125, 31.0, 31.0f, 0.48828125f},   // a wide project
      {63, 25, 48, 1, 0.00048828125, 31.0, 29.0f, 0.244140625f},  // the last tele project
      {13, 25, 48, 1, 0.00048828125, 31.0, 31.0f, 0.48828125f},   // the first wide project
      {57, 25, 48, 1, 0.00048828125, 31.0, 31.0f, 0.48828125f},
      {14, 25, 48, 1, 0.00048828125, 31.0, 29.0f, 0.244140625f},  // the first tele project
      {60, 25, 48, 1, 0.00048828125, 31.0, 29.0f, 0.244140625f},
      {64, 25, 48, 1, 0.00048828125, 31.0, -99.0f, 0.0f},         // neither list: left alone
  };
  for (Case const& c : cases) {
    CalibrationImage r1 = OlderExtrinsic(c.project, c.version, c.build, c.lens);
    r1.F24(kExt + 44, 0.00048828125f);  // wide
    r1.F24(kExt + 47, 0.000244140625f);  // tele
    r1.F16(kExt + 54, 31.0f);
    r1.F16(kExt + 60, 29.0f);
    auto p = Parse(r1);
    sExtBaseCalData e{};
    ASSERT_EQ(p->GetExtBaseCalData(&e), 0u);
    SCOPED_TRACE(std::to_string(c.project) + " " + std::to_string(c.version) + " lens " + std::to_string(c.lens));
    EXPECT_EQ(+e.version, 0x9020u);
    EXPECT_FLOAT_EQ(static_cast<float>(e.base.wideDEFLdt), static_cast<float>(c.wideDEFLdt));
    EXPECT_EQ(+e.base.wideTempCorrectedTemp, c.wideTemp);
    EXPECT_EQ(+e.base.disChart[3], 0.0);  // 1500 mm not written
    sApsCalData a;
    std::memset(&a, 0, sizeof a);
    a.aps_EFL_Model_T = -99.0f;
    // The extrinsic fields are asked with the APS section's record.
    static_cast<CNVMParserExtCalBase*>(p->SectionParser(kNvmExtCal))->GetAPSCalData(&a);
    EXPECT_EQ(a.chartDistance[3], 2000.0f);
    EXPECT_EQ(a.aps_EFL_Model_T, c.apsTemp);
    EXPECT_NEAR(a.eflModelTempCoe, c.coe, 1e-5);
  }
}

// A distortion section whose version no row knows, beside an extrinsic
// section: the model number has nowhere to go (an error line), the
// distortion record stays as it was created and reads as none, and the
// extrinsic record is filled all the same.
TEST_F(NvmDistExt, AnUnknownDistortionVersionBesideAnExtrinsicLogsTheModelNumber) {
  CalibrationImage m = Module(44);
  ExtH2(m, 3, 3, kPose);
  m.U16(26, kDist);
  m.U8(kDist, 7);  // no format-2 distortion row has version 7
  m.F32(kDist + 11, 4.25f);
  auto p = Parse(m);
  EXPECT_EQ(p->SectionParser(kNvmDistCal), nullptr);
  EXPECT_NE(Printed().find("RearNVM: ParseData: Unknown ExtCal model number"), std::string::npos) << Printed();
  sDistortionCalData d;
  std::memset(&d, 0xA5, sizeof d);
  EXPECT_EQ(p->GetDistortionCalData(&d), 1u);
  EXPECT_EQ(reinterpret_cast<uint8_t const*>(&d)[0], 0xA5);
  sExtBaseCalData e{};
  EXPECT_EQ(p->GetExtBaseCalData(&e), 0u);
  EXPECT_EQ(+e.slots.transX[0], 1.0);
  // With a known version the model number reaches the distortion parser
  // and no such line is printed.
  m.U8(kDist, 2);
  yomble::testing::Clear();
  auto q = Parse(m);
  EXPECT_NE(q->SectionParser(kNvmDistCal), nullptr);
  EXPECT_EQ(Printed().find("Unknown ExtCal model number"), std::string::npos) << Printed();
}

// The position-sensing getter asks the extrinsic parser only when it chose
// a calibration: source 1 (never filled) and a negative source leave the
// extrinsic fields alone and answer 1; source 0 without a common section
// chooses none either.
TEST_F(NvmDistExt, OnlyAChosenPositionCalibrationTakesTheExtrinsicFields) {
  CalibrationImage r1 = OlderExtrinsic(54, 25, 48, 1);
  r1.F16(kExt + 60, 29.0f);
  auto p = Parse(r1);
  ASSERT_NE(p->SectionParser(kNvmExtCal), nullptr);
  for (int32_t source : {1, -1, 0}) {
    sApsCalData a;
    std::memset(&a, 0, sizeof a);
    a.aps_EFL_Model_T = -99.0f;
    yomble::testing::Clear();
    EXPECT_EQ(p->GetAPSCalData(&a, static_cast<eLensApsCalibrationSource>(source)), 1u) << source;
    EXPECT_EQ(a.aps_EFL_Model_T, -99.0f) << source;
    EXPECT_EQ(a.chartDistance[3], 0.0f) << source;
    // Step 4 runs whatever was chosen: no distortion section, so its line.
    EXPECT_NE(Printed().find("Some APS data not updated due to distortion calibration data not available."),
              std::string::npos);
  }
}

TEST_F(NvmDistExt, AReplacedExtrinsicParserIsDeletedBeforeTheRecordIsRefilled) {
  CalibrationImage m = Module(44);
  ExtH2(m, 3, 3, kPose);
  auto p = Parse(m);
  CNVMParserSectionBase* first = p->SectionParser(kNvmExtCal);
  ASSERT_NE(first, nullptr);
  int const children = p->ChildTot();
  // The same memory parsed again: the revision-2 rule replaces the parser,
  // printing the old one's data first.
  m.F24(kExt + 12, 9.0f);
  yomble::testing::Clear();
  p->ParseNVMData(m.bytes.data());
  EXPECT_NE(Printed().find("override existing instance"), std::string::npos) << Printed();
  EXPECT_NE(Printed().find("TELE_WIDE transX"), std::string::npos);
  EXPECT_EQ(p->ChildTot(), children);  // the old parser is gone, not leaked
  sExtBaseCalData e{};
  ASSERT_EQ(p->GetExtBaseCalData(&e), 0u);
  EXPECT_EQ(+e.slots.transX[0], 9.0);
}

TEST_F(NvmDistExt, ALaterBlocksExtrinsicReplacesOnlyWhenValid) {
  for (bool match : {false, true}) {
    // Revision 4: build information with a module serial, a version-3 extrinsic.
    CalibrationImage m(1024);
    m.Sectioned(4);
    m.U16(9, 0x40);
    m.BuildInfoH2(0x40, 2, 44, 0x10, 1, 0x30, 1);
    m.BE32(0x40 + 8, 0x01020304);
    m.BE24(0x40 + 12, 0x050607);
    m.BE32(0x40 + 15, 0x08090A0B);
    m.U16(25, kExt);
    m.U8(kExt, 3);
    m.U8(kExt + 11, 3);
    m.F24(kExt + 12, 1.0f);
    auto p = Parse(m);
    ASSERT_NE(p->SectionParser(kNvmExtCal), nullptr);
    // The host's block: a version-7 extrinsic whose serial matches or not.
    std::vector<uint8_t> window(4096);
    uint64_t const host = reinterpret_cast<uintptr_t>(window.data());
    IOProcessorWindowSet(host, window.size());
    uint32_t const size = 0x100;
    std::memcpy(window.data() + 32, &size, 4);
    uint8_t* b = window.data() + 36;
    b[0] = 0xFE, b[2] = 4, b[4] = 0xFF, b[5] = 0xFF, b[6] = 2;
    b[25] = 0x80;
    uint8_t* e = b + 0x80;
    e[0] = 7, e[11] = 3;
    e[12] = 0x00, e[13] = 0x00, e[14] = 0x40;  // transX 2.0 as a 24-bit float (2^(64-63))
    uint8_t const serial[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, static_cast<uint8_t>(match ? 11 : 12)};
    std::memcpy(e + 62, serial, sizeof serial);
    yomble::testing::Clear();
    ASSERT_EQ(p->SyscfgLoad(host), 0u);
    IOProcessorWindowSet(0, 0);
    SCOPED_TRACE(match);
    std::string const out = Printed();
    EXPECT_EQ(out.find("pNVMParserExtCal override inval keep original") != std::string::npos, !match) << out;
    EXPECT_EQ(out.find("pNVMParserExtCal override existing instance") != std::string::npos, match);
    sExtBaseCalData rec{};
    ASSERT_EQ(p->GetExtBaseCalData(&rec), 0u);
    EXPECT_EQ(+rec.slots.transX[0], match ? 2.0 : 1.0);
    EXPECT_EQ(static_cast<CNVMParserExtCal*>(p->SectionParser(kNvmExtCal))->GetSectionSize(), match ? 73u : 62u);
  }
}

// ---------------------------------------------------------------- sizes and malformed input

TEST_F(NvmDistExt, EachVersionIsCreatedOnlyWhenItsBytesFit) {
  std::vector<uint8_t> bytes(500, 0);
  CalibrationImage m = Module(44);
  auto parent = Parse(m);
  struct Kind {
    eNvmSectionKind kind;
    std::vector<size_t> sizes;  // the revision-4 list's rows in order
  } const kinds[] = {{kNvmDistCal, {442, 439, 439, 439, 288, 447, 288, 288}},
                     {kNvmExtCal, {80, 77, 62, 50, 72, 72, 73}}};
  for (Kind const& k : kinds) {
    sNVMParserList const list = NvmSectionList(k.kind, 4);
    ASSERT_EQ(list.count, k.sizes.size());
    for (uint32_t r = 0; r < list.count; ++r) {
      size_t const n = k.sizes[r];
      std::unique_ptr<CNVMParserSectionBase> fits(list.rows[r].Create("Section", parent.get(), nvm::Image(bytes.data(), n)));
      EXPECT_NE(fits.get(), nullptr) << k.kind << " row " << r;
      std::unique_ptr<CNVMParserSectionBase> shorter(
          list.rows[r].Create("Section", parent.get(), nvm::Image(bytes.data(), n - 1)));
      EXPECT_EQ(shorter.get(), nullptr) << k.kind << " row " << r;
    }
  }
  // The lists by revision: 1 the plain row, 2 the format-2 rows, 3 fewer.
  EXPECT_EQ(NvmSectionList(kNvmDistCal, 1).count, 1u);
  EXPECT_EQ(NvmSectionList(kNvmDistCal, 2).count, 7u);
  EXPECT_EQ(NvmSectionList(kNvmDistCal, 3).count, 6u);
  EXPECT_EQ(NvmSectionList(kNvmExtCal, 3).count, 4u);
  EXPECT_EQ(NvmSectionList(kNvmExtCal, 5).count, 0u);
}

TEST_F(NvmDistExt, MalformedCallsAnswerWithAStatus) {
  CalibrationImage m = Module(44);
  DistH2(m, 1);
  ExtH2(m, 3, 3, kPose);
  auto p = Parse(m);
  auto* dist = static_cast<CNVMParserDistCalBase*>(p->SectionParser(kNvmDistCal));
  auto* ext = static_cast<CNVMParserExtCalBase*>(p->SectionParser(kNvmExtCal));
  ASSERT_NE(dist, nullptr);
  ASSERT_NE(ext, nullptr);
  yomble::testing::Clear();
  EXPECT_EQ(dist->ParseDistCalData(nullptr), 1u);
  EXPECT_NE(Printed().find("Distortion Calibration Data parse failed.\n"), std::string::npos) << Printed();
  EXPECT_EQ(dist->GetAPSCalData(nullptr), 1u);
  EXPECT_EQ(dist->ParseDistChartData(nullptr, 7), 1u);  // the format-2 sections have no charts
  EXPECT_EQ(ext->ParseExtBaseCalData(nullptr), 1u);
  EXPECT_EQ(ext->GetAPSCalData(nullptr), 0u);
  EXPECT_EQ(p->GetDistortionCalData(nullptr), 1u);
  EXPECT_EQ(p->GetExtBaseCalData(nullptr), 1u);
  // The dumps: help, data, anything else nothing.
  yomble::testing::Clear();
  dist->SpecialFn(0, 0, 0, 0);
  dist->SpecialFn(0, 0, 0, 1);
  dist->SpecialFn(7, 7, 7, 7);
  std::string const out = Printed();
  EXPECT_NE(out.find("[0] [0] [0] [1]: Print calibration data"), std::string::npos);
  EXPECT_NE(out.find("  baseCoef[4] 5.000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("model number 3 (1 for OC_X flipped)"), std::string::npos);
  EXPECT_NE(out.find("unsigned char RCAM_DISTORTION_H2V1"), std::string::npos);
  yomble::testing::Clear();
  p->SpecialFn(0, 1, 0, 0);
  EXPECT_NE(Printed().find("pixelSize:"), std::string::npos);
  yomble::testing::Clear();
  p->SpecialFn(0, 0, 0, 0);
  EXPECT_NE(Printed().find("Distortion model number 3 converted to 3"), std::string::npos);
  EXPECT_NE(Printed().find("unsigned char EXTRINSIC_CAL_H2V3"), std::string::npos);
  // A distortion section cut by the end of the memory: absent, status 1.
  CalibrationImage cut = Module(44);
  cut.bytes.resize(kDist + 400);
  DistH2(cut, 1);
  uint32_t status = 0;
  Dist(cut, &status);
  EXPECT_EQ(status, 1u);
}

}  // namespace

namespace {

// Every field of the format-2 distortion layout at its offset (versions 1
// and 6, the pixel size at 437), from a section whose bytes all differ
// from their neighbours'.
TEST_F(NvmDistExt, EveryFieldOfTheFormatTwoDistortionLayoutAtItsOffset) {
  for (uint8_t version : {1, 6}) {
    SCOPED_TRACE(int(version));
    CalibrationImage m = Module(44);
    m.U16(26, kDist);
    m.U8(kDist, version);
    nvm::testing::Distinct(m, kDist + 1, 446);
    m.F16(kDist + 437, 1.25f);
    nvm::Image const img(m.bytes.data(), m.bytes.size());
    auto f32 = [&](size_t at) { return static_cast<double>(img.F32(kDist + at)); };
    auto f64 = [&](size_t at) { return img.F64(kDist + at); };
    sDistortionCalDataC306 const d = Dist(m);
    EXPECT_EQ(d.version, 0xC306u);
    EXPECT_EQ(+d.efl, f32(11));
    EXPECT_EQ(+d.radius, static_cast<double>(img.F24(kDist + 15)));
    EXPECT_EQ(+d.dis_oc_x, static_cast<double>(img.F24(kDist + 18)));
    EXPECT_EQ(+d.dis_oc_y, static_cast<double>(img.F24(kDist + 21)));
    EXPECT_EQ(+d.oc_x, static_cast<double>(img.F24(kDist + 24)));
    EXPECT_EQ(+d.oc_y, static_cast<double>(img.F24(kDist + 27)));
    struct Array {
      double const* values;
      size_t at;
    };
    double base[8], dyn[8], baseInv[8], dynInv[8];
    std::memcpy(base, d.baseCoef, sizeof base);
    std::memcpy(dyn, d.dynCoef, sizeof dyn);
    std::memcpy(baseInv, d.baseInverseCoef, sizeof baseInv);
    std::memcpy(dynInv, d.dynInverseCoef, sizeof dynInv);
    for (Array const& a : {Array{base, 30}, Array{dyn, 74}, Array{baseInv, 118}, Array{dynInv, 162}}) {
      SCOPED_TRACE(a.at);
      for (size_t k = 0; k < 5; ++k) EXPECT_EQ(a.values[k], f32(a.at + 4 * k)) << k;
      for (size_t k = 0; k < 3; ++k) EXPECT_EQ(a.values[5 + k], f64(a.at + 20 + 8 * k)) << k;
    }
    double focus[8];
    std::memcpy(focus, d.chartFocus, sizeof focus);
    for (size_t k = 0; k < 8; ++k) {
      EXPECT_EQ(d.basePolynomialOrder[k], img.U8(kDist + 206 + k)) << k;
      EXPECT_EQ(d.dynPolynomialOrder[k], img.U8(kDist + 214 + k)) << k;
      EXPECT_EQ(focus[k], static_cast<double>(img.F16(kDist + 222 + 2 * k))) << k;
    }
    EXPECT_EQ(+d.calib_sensor_temp, static_cast<double>(img.F16(kDist + 234)));
    EXPECT_EQ(+d.aps_model_linear_m, f32(238));
    EXPECT_EQ(+d.aps_model_linear_b, f32(242));
    EXPECT_EQ(+d.apsOpticalOffset, f32(246));
    EXPECT_EQ(+d.focusPFLChartMin, f32(250));
    EXPECT_EQ(+d.focusPFLChartMax, f32(254));
    EXPECT_EQ(+d.pixelSize, 1.25);
    EXPECT_EQ(+d.pixSize_nm, 1250.0);
  }
}

// Every field of each format-2 extrinsic layout at its offset, model 3 (the
// values stored as read): the groups, the temperature fields and the APS
// fields taken from them.
TEST_F(NvmDistExt, EveryFieldOfEachFormatTwoExtrinsicLayoutAtItsOffset) {
  struct Case {
    uint8_t version;
    size_t tele, wide, deflDt, efl, temp, refTemp;
  } const cases[] = {
      {2, 0, 30, 51, 54, 58, 75}, {3, 12, 30, 51, 54, 58, 60}, {4, 12, 0, 33, 36, 40, 48}, {5, 12, 0, 33, 36, 40, 42},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(int(c.version));
    CalibrationImage m = Module(44);
    m.U16(22, kExt);
    m.U8(kExt, c.version);
    nvm::testing::Distinct(m, kExt + 1, 80);
    m.U8(kExt + 11, 3);
    nvm::Image const img(m.bytes.data(), m.bytes.size());
    auto f24 = [&](size_t at) { return static_cast<double>(img.F24(kExt + at)); };
    sExtBaseCalData const e = Ext(m);
    ASSERT_EQ(e.version, 0x9030u);
    sExtSlotsBody const& s = e.slots;
    size_t const groups[2] = {c.tele, c.wide};
    for (int slot = 0; slot < 2; ++slot) {
      SCOPED_TRACE(slot);
      size_t const g = groups[slot];
      EXPECT_EQ(s.extrinsicPresent[slot], g ? 1 : 0);
      if (!g) continue;
      EXPECT_EQ(+s.transX[slot], f24(g));
      EXPECT_EQ(+s.transY[slot], f24(g + 3));
      EXPECT_EQ(+s.transZ[slot], f24(g + 6));
      EXPECT_EQ(+s.rotX[slot], f24(g + 9));
      EXPECT_EQ(+s.rotY[slot], f24(g + 12));
      EXPECT_EQ(+s.rotZ[slot], f24(g + 15));
    }
    EXPECT_EQ(s.extrinsicModel, 3);
    EXPECT_EQ(+s.DEFLdt, f24(c.deflDt));
    EXPECT_EQ(+s.tempCorrectedEFL, static_cast<double>(img.F32(kExt + c.efl)));
    EXPECT_EQ(+s.tempCorrectedTemp, static_cast<double>(img.F16(kExt + c.temp)));
    EXPECT_EQ(+s.refTemp, static_cast<double>(img.F16(kExt + c.refTemp)));
    // The APS fields from the same places: the temperature and 1000 times
    // the coefficient.
    auto p = Parse(m);
    auto* ext = static_cast<CNVMParserExtCalBase*>(p->SectionParser(kNvmExtCal));
    ASSERT_NE(ext, nullptr);
    sApsCalData a{};
    EXPECT_EQ(ext->GetAPSCalData(&a), 0u);
    EXPECT_EQ(a.aps_EFL_Model_T, img.F16(kExt + c.temp));
    EXPECT_EQ(a.EFL_Temp_Delta, img.F16(kExt + c.temp));
    EXPECT_EQ(a.eflModelTempCoe, img.F24(kExt + c.deflDt) * 1000.0f);
  }
}

}  // namespace

namespace {

// The lines the distortion and extrinsic sections print: their creation
// lines, Info, the debug dumps of both forms and the module-serial texts.
TEST_F(NvmDistExt, TheSectionsCreationInfoAndDumpLines) {
  struct Case {
    uint8_t version;
    char const* lines[6];
  } const dist[] = {
      {1, {"CNVMParserDistCal_H2V1 pDistCal = ", "  baseCoef[0] 1.000000000000000\n", "  focuslPFLChart: Min 10.000000 Max",
           "  pixelSize:      1.400000 um\n", "  radius:      2.500000 mm\n", "unsigned char RCAM_DISTORTION_H2V1[439] = {"}},
      {3, {"version = 0x3, NOTE extends on version 0x2\n", "  baseCoef[0] 1.000000000000000\n", "  radius:      ",
           "  pDistCal            ", " /   3\n", "RCAM_DISTORTION_H2V3[439]"}},
      {9, {"CNVMParserDistCal_H2V9 pDistCal = ", "version = 0x9, NOTE extends on version 0x4\n", "  baseCoef[0] 1.000000\n",
           "  pixelSize:      ", "RCAM_DISTORTION_H2V9[288]", "  Optical Center: X 0.500000, Y -0.750000, model number 0 (1 for OC_X flipped)\n"}},
  };
  for (Case const& c : dist) {
    SCOPED_TRACE(int(c.version));
    CalibrationImage m = Module(44);
    DistH2(m, c.version);
    yomble::testing::Clear();
    auto p = Parse(m);
    p->Info();
    CNVMParserSectionBase* section = p->SectionParser(kNvmDistCal);
    ASSERT_NE(section, nullptr);
    section->SpecialFn(0, 0, 0, 1);
    std::string const out = Printed();
    for (char const* line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line;
    if (c.version == 9) {
      EXPECT_EQ(out.find("  radius:"), std::string::npos);
    }
  }
  // Extrinsic: version 2's single spaces against version 3's double ones.
  struct ExtCase {
    uint8_t version;
    char const* lines[5];
  } const ext[] = {
      {2, {"  WIDE_SWIDE rotX   ", "  DEFLdt 0", "  tempCorrectedEFL 0", "  tempCorrectedTemp 0", "  pExtCal             "}},
      {3, {"  TELE_WIDE transX 1.000000\n", "  DEFLdt  0", "  tempCorrectedEFL  0", "EXTRINSIC_CAL_H2V3[62]", " /   3\n"}},
  };
  for (ExtCase const& c : ext) {
    SCOPED_TRACE(int(c.version));
    CalibrationImage m = Module(44);
    ExtH2(m, c.version, 3, kPose);
    yomble::testing::Clear();
    auto p = Parse(m);
    p->Info();
    CNVMParserSectionBase* section = p->SectionParser(kNvmExtCal);
    ASSERT_NE(section, nullptr);
    section->SpecialFn(0, 0, 0, 1);
    std::string const out = Printed();
    for (char const* line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  // Version 7 with a serial that differs: its creation, error and warning lines.
  CalibrationImage m = Module(44, 0x30, 0x01020304);
  ExtH2(m, 7, 3, kPose);
  yomble::testing::Clear();
  auto p = Parse(m);
  CNVMParserSectionBase* section = p->SectionParser(kNvmExtCal);
  ASSERT_NE(section, nullptr);
  section->SpecialFn(0, 0, 0, 1);
  std::string const out = Printed();
  for (char const* line : {"NOTE same as version 0x3 with moudle serial\n", " (BldInf)", ": SpecialFn: Calibration invalid"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

}  // namespace

namespace {

// The version-5 section's APS fields by the module the record already
// names: project 25 of version 14 takes the temperature coefficient at
// 405, project 35 of version 27 the two fixed factors; every module the
// optical-offset word at 401.
TEST_F(NvmDistExt, TheVersionFiveSectionsApsRulesByModule) {
  CalibrationImage m = VersionFiveModule();
  m.F32(kDist + 393, 2.5f);
  m.F32(kDist + 397, 3.5f);
  m.U32(kDist + 401, 0x11223344u);
  m.F24(kDist + 405, 0.75f);
  auto p = Parse(m);
  auto* dist = static_cast<CNVMParserDistCalBase*>(p->SectionParser(kNvmDistCal));
  ASSERT_NE(dist, nullptr);
  struct Case {
    uint8_t project, version;
    float coe, factorM, factorB;
  } const cases[] = {{25, 14, 0.75f, 2.5f, 3.5f},
                     {25, 15, -1.0f, 2.5f, 3.5f},
                     {35, 27, -1.0f, 0.0014017592f, 4.1389198f},
                     {35, 26, -1.0f, 2.5f, 3.5f}};
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.project) << " " << int(c.version));
    sApsCalData a{};
    a.cameraModule = c.project;
    a.cameraVersion = c.version;
    a.eflModelTempCoe = -1.0f;
    EXPECT_EQ(dist->GetAPSCalData(&a), 0u);
    EXPECT_EQ(a.eflModelTempCoe, c.coe);
    EXPECT_EQ(a.dynamicDistortionFactor_m, c.factorM);
    EXPECT_EQ(a.dynamicDistortionFactor_b, c.factorB);
    EXPECT_EQ(a.distortionWord, 0x11223344u);
  }
}

}  // namespace

namespace {

using nvm::testing::Format;

// The format-2 debug print, whole: the help lines, then each coefficient
// set and order list in its order (fifteen decimals in versions 1 to 3,
// six in versions 4, 6 and 9), the centre, chart range, pixel size, the
// radius (versions 1 to 3 only) and the section as a byte map of its
// version's length.
TEST_F(NvmDistExt, TheFormatTwoDumpListsEverySetInItsOrderAndForm) {
  double const base[8] = {1.0, 2.0, 3.0, 4.0, 5.0, 1e-3, 2e-3, 3e-3};
  double const inverse[8] = {-2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 7.5e-5};
  double const zero[8] = {};
  struct Case {
    uint8_t version;
    bool fifteen;
    int length;
  } const cases[] = {{1, true, 439}, {3, true, 439}, {4, false, 288}, {6, false, 447}, {9, false, 288}};
  for (Case const& c : cases) {
    SCOPED_TRACE(int(c.version));
    CalibrationImage m = Module(44);
    DistH2(m, c.version);
    auto p = Parse(m);
    CNVMParserSectionBase* section = p->SectionParser(kNvmDistCal);
    ASSERT_NE(section, nullptr);
    yomble::testing::Clear();
    EXPECT_EQ(section->SpecialFn(0, 0, 0, 0), 0u);
    std::string help = section->Name();
    help += ": SpecialFn Help [param] [arg1] [arg2] [arg3]\n";
    help += "    [0] [0] [0] [0]: Print help\n";
    help += "    [0] [0] [0] [1]: Print calibration data\n";
    EXPECT_EQ(Printed(), help);

    std::string real = c.fifteen ? "%.15lf" : "%f";
    std::string want;
    auto set = [&](char const* label, double const* values) {
      std::string format = "  ";
      format += label;
      format += "[%u] ";
      format += real;
      format += "\n";
      for (unsigned k = 0; k < 8; ++k) want += Format(format.c_str(), k, values[k]);
    };
    auto orders = [&](char const* label, bool stored) {
      for (unsigned k = 0; k < 8; ++k) {
        std::string format = "  ";
        format += label;
        format += "[%u] %u\n";
        want += Format(format.c_str(), k, stored ? 2 * k + 2 : 0u);
      }
    };
    set("baseCoef", base);
    set("baseInverseCoef", inverse);
    orders("basePolynomialOrder", true);
    set("dynCoef", zero);
    set("dynInverseCoef", zero);
    orders("dynPolynomialOrder", false);
    want += "  Optical Center: X 0.500000, Y -0.750000, model number 0 (1 for OC_X flipped)\n";
    want += "  focuslPFLChart: Min 10.000000 Max 20.000000\n";
    want += "  pixelSize:      1.400000 um\n";
    if (c.fifteen) want += "  radius:      2.500000 mm\n";
    want += Format("\nunsigned char RCAM_DISTORTION_H2V%u[%d] = {\n", unsigned{c.version}, c.length);
    std::string row;
    for (int k = 0; k < c.length; ++k) {
      row += Format(" %02x,", m.bytes[kDist + static_cast<size_t>(k)]);
      if (k % 16 == 15 || k == c.length - 1) {
        want += row;
        want += "\n";
        row.clear();
      }
    }
    want += "};\n";
    yomble::testing::Clear();
    EXPECT_EQ(section->SpecialFn(0, 0, 0, 1), 0u);
    EXPECT_EQ(Printed(), want);
    // Any other combination prints nothing.
    yomble::testing::Clear();
    EXPECT_EQ(section->SpecialFn(0, 0, 1, 1), 0u);
    EXPECT_EQ(section->SpecialFn(1, 0, 0, 0), 0u);
    EXPECT_EQ(Printed(), "");
  }
}

// Charts come from a version-5 section only, for indices 0 to 3: another
// index, a missing chart record or a format-2 section writes nothing and
// answers 1; a missing APS record is said as an error; the version-5
// section has no debug print.
TEST_F(NvmDistExt, ChartsOnlyFromAVersionFiveSectionAndMissingRecordsAreSaid) {
  CalibrationImage five = VersionFiveModule();
  CalibrationImage two = Module(44);
  DistH2(two, 1);
  for (CalibrationImage const* m : {&five, &two}) {
    bool const charts = m == &five;
    SCOPED_TRACE(charts ? "version 5" : "format 2");
    auto p = Parse(*m);
    auto* dist = static_cast<CNVMParserDistCalBase*>(p->SectionParser(kNvmDistCal));
    ASSERT_NE(dist, nullptr);
    sDistortionChartC3 untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    for (int index : {-1, 0, 1, 2, 3, 4}) {
      SCOPED_TRACE(index);
      sDistortionChartC3 chart = untouched;
      bool const written = charts && index >= 0 && index <= 3;
      EXPECT_EQ(dist->ParseDistChartData(&chart, index), written ? 0u : 1u);
      EXPECT_EQ(std::memcmp(&chart, &untouched, sizeof chart) != 0, written);
    }
    EXPECT_EQ(dist->ParseDistChartData(nullptr, 0), 1u);
    yomble::testing::Clear();
    EXPECT_EQ(dist->GetAPSCalData(nullptr), 1u);
    std::string const out = Printed();
    EXPECT_NE(out.find("ERR: "), std::string::npos) << out;
    EXPECT_NE(out.find("Distortion Calibration Data not available.\n"), std::string::npos) << out;
    if (charts) {
      yomble::testing::Clear();
      EXPECT_EQ(dist->SpecialFn(0, 0, 0, 0), 0u);
      EXPECT_EQ(dist->SpecialFn(0, 0, 0, 1), 0u);
      EXPECT_EQ(Printed(), "");
    }
  }
}

}  // namespace
