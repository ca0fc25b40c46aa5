// The fixed layouts' stabilisation and position-sensing calibration for
// the project groups and layout versions, against a small reference
// worked out here from the item tables, plus the invalid-divisor guard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "calibration_image.h"
#include "camera/nvm_parser_fixed.h"
#include "nvm_test_support.h"

namespace {

using fixtures::CalibrationImage;

constexpr size_t kBuild = 0x40, kColour = 0x80, kDorvane = 0x100, kReCal = 0x200, kCommon = 0x800;

// The item values the stabilisation block carries in these images.
struct Item {
  float fudge = 1.25f, nA = 10.5f, nB = -20.25f, gA = 2.0f, gB = 4.0f, m0 = 0.5f, m1 = 0.25f;
  // Scales near 1: small coupling, so zero stop records stay inside +-90 um.
  float s30 = 1.0f, s32 = 1023.0f / 1024.0f, s34 = 1022.0f / 1024.0f, s36 = 1021.0f / 1024.0f;
  float driveAngle[2] = {0.0f, 90.0f}, hallAngle[2] = {180.0f, 0.0f};
};

CalibrationImage Module(uint8_t project, uint8_t dorvaneRevision, Item const& it = {}) {
  CalibrationImage m;
  m.Indexed(1);
  CalibrationImage::Build b;
  b.project = project;
  b.plant = 1;
  b.cameraBuild = 0x30;
  m.BuildInfo(kBuild, b);
  m.U16(1014, 0x300);  // the first layout's re-calibration item: flags clear
  m.Offset(CalibrationImage::kDorvaneCal, kDorvane);
  size_t const d = kDorvane;
  m.U8(d, dorvaneRevision);
  m.U8(d + 4, 0x11);
  m.U8(d + 5, 0x22);
  m.F16(d + 0x06, it.fudge);
  m.F16(d + 0x08, it.m0);
  m.F16(d + 0x0A, it.m1);
  m.F32(d + 0x0C, it.driveAngle[0]);
  m.F32(d + 0x10, it.driveAngle[1]);
  m.F16(d + 0x18, it.nA);
  m.F16(d + 0x1A, it.nB);
  m.F16(d + 0x1C, it.gA);
  m.F16(d + 0x1E, it.gB);
  m.F32(d + 0x24, it.hallAngle[0]);
  m.F32(d + 0x28, it.hallAngle[1]);
  m.F16(d + 0x30, it.s30);
  m.F16(d + 0x32, it.s32);
  m.F16(d + 0x34, it.s34);
  m.F16(d + 0x36, it.s36);
  m.F16(d + 0x38, 0.5f);
  m.F16(d + 0x4E, 1.0f);
  m.F16(d + 0x50, 2.0f);
  m.F16(d + 0x52, 3.0f);
  m.F16(d + 0x54, 4.0f);
  return m;
}

class NvmCalibration : public nvm::testing::NvmTest {
 protected:

  static std::unique_ptr<CNVMParserV1> Parser(int cls, CalibrationImage const& m) {
    void const* p = m.bytes.data();
    size_t const n = m.bytes.size();
    switch (cls) {
      case 1:
        return std::unique_ptr<CNVMParserV1>(new CNVMParserV1("SensorNVM", nullptr, p, n));
      case 2:
        return std::unique_ptr<CNVMParserV1>(new CNVMParserV2("SensorNVM", nullptr, p, n));
      case 3:
        return std::unique_ptr<CNVMParserV1>(new CNVMParserV3("SensorNVM", nullptr, p, n));
      case 4:
        return std::unique_ptr<CNVMParserV1>(new CNVMParserV4("SensorNVM", nullptr, p, n));
      case 6:
        return std::unique_ptr<CNVMParserV1>(new CNVMParserV6("SensorNVM", nullptr, p, n));
      default:
        return std::unique_ptr<CNVMParserV1>(new CNVMParserV7("SensorNVM", nullptr, p, n));
    }
  }
};

// The reference: the axis each group reads, the neutral signs, K and the
// fudge factor each version leaves, and the controller.
struct Reference {
  double g[2], s[2], m[2];
  int neutral[2];
  double k;
  double fudge;
  uint32_t controller;
  bool completed;
};

Reference ReferenceOf(int version, uint8_t project, Item const& it) {
  Reference r{};
  bool const a = project == 23 || (version >= 4 && project == 35);
  bool const b = project == 24 || (version >= 4 && project == 36);
  if (a) {
    r.g[0] = it.gB, r.s[0] = it.s34, r.g[1] = it.gA, r.s[1] = it.s32;
    r.neutral[0] = static_cast<int>(std::trunc(it.nB * 256.0)), r.neutral[1] = static_cast<int>(std::trunc(it.nA * -256.0));
  } else if (b) {
    r.g[0] = it.gA, r.s[0] = it.s30, r.g[1] = it.gB, r.s[1] = it.s36;
    r.neutral[0] = static_cast<int>(std::trunc(it.nA * -256.0)), r.neutral[1] = static_cast<int>(std::trunc(it.nB * 256.0));
  } else {
    r.g[0] = it.gA, r.s[0] = it.s30, r.g[1] = it.gB, r.s[1] = it.s36;
    r.neutral[0] = static_cast<int>(std::trunc(it.nA * 256.0)), r.neutral[1] = static_cast<int>(std::trunc(it.nB * 256.0));
  }
  r.m[0] = it.m0, r.m[1] = it.m1;
  r.k = (version >= 2 && b) ? 1.0 : 1.22f;
  r.fudge = version <= 2 ? 1.0 : it.fudge;
  static constexpr uint32_t kController[8][3] = {{}, {7, 8, 0}, {8, 7, 8}, {15, 19, 10}, {15, 19, 10},
                                                 {15, 19, 10}, {15, 19, 10}, {15, 19, 10}};
  r.controller = kController[version][a ? 0 : b ? 1 : 2];  // actuator 1 from version 3 on
  r.completed = a || b;
  return r;
}

TEST_F(NvmCalibration, StabilisationByGroupAndVersionMatchesTheReference) {
  struct Case {
    int cls;
    uint8_t revision;
    int version;
    uint8_t project;
  } const cases[] = {
      {1, 1, 1, 23}, {1, 1, 1, 24}, {2, 3, 2, 23}, {2, 3, 2, 24}, {2, 3, 2, 25}, {3, 3, 3, 23},
      {3, 3, 3, 25}, {4, 4, 4, 35}, {4, 4, 4, 36}, {4, 4, 4, 25}, {7, 4, 4, 23},  // a v7 parser, v4 block
      {7, 7, 7, 23}, {7, 7, 7, 24}, {7, 7, 7, 25},
  };
  Item const it;
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "parser V" << c.cls << " revision " << int(c.revision) << " project "
                                      << int(c.project));
    CalibrationImage m = Module(c.project, c.revision, it);
    m.U8(kBuild + 21, 1 << 5);  // actuator 1
    auto p = Parser(c.cls, m);
    sOisCalData ois{};
    ois.hardStopPX = 1;  // replaced by the +-90 um default
    EXPECT_EQ(p->GetOISCalData(&ois), 0u);
    Reference const r = ReferenceOf(c.version, c.project, it);
    EXPECT_EQ(ois.flags & 0x08, 0x08);
    EXPECT_EQ((ois.flags & 0x40) != 0, r.completed);
    EXPECT_EQ(ois.hallOffsetTrim[0], 0x11);
    EXPECT_FLOAT_EQ(ois.calFudgeFactor, static_cast<float>(r.fudge));
    EXPECT_EQ(ois.neutralHallPosition[0], r.neutral[0]);
    EXPECT_EQ(ois.neutralHallPosition[1], r.neutral[1]);
    for (int i = 0; i < 2; ++i) {
      double const gf = r.g[i] / r.fudge, mf = r.m[i] / r.fudge;
      EXPECT_EQ(ois.hToMicrons[i], static_cast<int32_t>(65536.0 / (gf * r.s[i]) * r.k)) << i;
      EXPECT_EQ(ois.micronsToB[i], static_cast<int16_t>(mf / r.k * 256.0)) << i;
      EXPECT_EQ(std::abs(ois.emCoupling[i]), static_cast<int32_t>(gf / mf * (1.0 - r.s[i]) * 65536.0)) << i;
    }
    EXPECT_FLOAT_EQ(ois.radiansFromXtoB[1], 90.0f * 3.1415927f / 180.0f);
    // Zero end-stop records project inside +-90 um: the defaults stay.
    EXPECT_EQ(ois.hardStopPX, 23040);
    EXPECT_EQ(ois.hardStopNX, -23040);
    EXPECT_EQ(ois.hardStopPY, 23040);
    EXPECT_EQ(ois.hardStopNY, -23040);
    EXPECT_EQ(ois.controllerVersion, r.controller);
    EXPECT_EQ(ois.focusActuatorID, 1);
  }
}

TEST_F(NvmCalibration, ReCalibratedNeutralPositionsLoseTheirFractionFromVersionTwo) {
  Item const it;
  for (int cls : {2, 7}) {
    CalibrationImage m = Module(25, cls == 2 ? 3 : 7, it);
    m.U8(kDorvane, cls == 2 ? 3 : 7);
    // Version 2: the fixed re-calibration block at 1104; version 7: the
    // dual header's (a revision-4 dual header, high nibble 4).
    size_t const at = cls == 2 ? 1104 : kReCal;
    m.U8(at, cls == 2 ? 0x26 : 0x42);
    m.F16(at + 2, 1.0f);
    m.F16(at + 4, 100.7f);
    m.F16(at + 6, -3.9f);
    if (cls == 7) m.DualHeader(0x460, {4, 0, 0, 0, kReCal, 0, 0});
    if (cls == 7) m.DualHeader(0x460, {3, 0, 0, 0, kReCal, 0, 0});
    auto p = Parser(cls, m);
    sOisCalData ois{};
    p->GetOISCalData(&ois);
    EXPECT_EQ(ois.neutralHallPosition[0], 25600) << cls;  // not 25779
    EXPECT_EQ(ois.neutralHallPosition[1], -3 * 256) << cls;
    EXPECT_FLOAT_EQ(ois.calFudgeFactor, cls == 2 ? 0.9794f : 1.0f) << cls;
    EXPECT_EQ(ois.flags & 0x40, 0) << cls;  // group C leaves decoding-completed clear
  }
}

TEST_F(NvmCalibration, AnEndStopBeyondNinetyMicronsIsStored) {
  Item it;
  it.hallAngle[0] = 180.0f;
  CalibrationImage m = Module(25, 7, it);  // group C, version 7
  m.U16(kDorvane + 0x3C, 30000);            // PX record a
  auto p = Parser(7, m);
  sOisCalData ois{};
  p->GetOISCalData(&ois);
  // Group C, PX: dX = a - NX' + k E0, the X hall at 180 degrees minus nothing.
  int32_t const nx = static_cast<int32_t>(std::trunc(it.nA));
  float const k = 1023.0f / 65536.0f;
  double const dx = static_cast<int32_t>(static_cast<float>(30000 - nx) + k * static_cast<float>(ois.emCoupling[0]));
  double const dy = static_cast<int32_t>(static_cast<float>(0 - static_cast<int32_t>(std::trunc(it.nB))) +
                                         k * static_cast<float>(ois.emCoupling[1]));
  double const e = ois.hToMicrons[0] / 256.0 * dx * std::cos(ois.radiansFromXtoH[0]) +
                   ois.hToMicrons[1] / 256.0 * dy * std::cos(ois.radiansFromXtoH[1]);
  ASSERT_LT(e, -23040.0);
  EXPECT_EQ(ois.hardStopPX, 23040);  // a positive stop only moves up
  m.U16(kDorvane + 0x3C, static_cast<uint16_t>(-30000));
  auto q = Parser(7, m);
  q->GetOISCalData(&ois);
  EXPECT_GT(ois.hardStopPX, 23040);
  // Contact stops only for project version 17.
  EXPECT_EQ(ois.flags & 0x20, 0);
}

// The fudge factor each layout and group leaves: the second layout's
// re-calibrated group A 0.9637, the third layout's group B of plant 2 0.87.
TEST_F(NvmCalibration, FudgeFactorsOfTheSecondAndThirdLayouts) {
  struct Case {
    int cls;
    uint8_t project, plant, reCal;  // reCal: the fixed block's first byte, 0 for none
    float fudge;
  } const cases[] = {{2, 23, 1, 0x22, 0.9637f}, {2, 23, 1, 0x00, 1.0f}, {2, 24, 1, 0x22, 1.0f},
                     {3, 24, 2, 0x00, 0.87f},   {3, 24, 1, 0x00, 1.25f}};
  for (Case const& c : cases) {
    CalibrationImage m = Module(c.project, 3);
    m.U8(kBuild + 4, static_cast<uint8_t>(c.plant << 3));
    m.U8(1104, c.reCal);
    m.F16(1104 + 4, 3.0f);
    m.F16(1104 + 6, 4.0f);
    auto p = Parser(c.cls, m);
    sOisCalData ois{};
    p->GetOISCalData(&ois);
    EXPECT_FLOAT_EQ(ois.calFudgeFactor, c.fudge) << "V" << c.cls << " project " << int(c.project);
  }
}

// The fourth layout's group B with camera build 0x31 or 0x20 keeps only
// the first positive vertical-field coupling.
TEST_F(NvmCalibration, TwoBuildsKeepOnlyTheFirstPositiveCoupling) {
  for (uint8_t build : {0x20, 0x31, 0x30}) {
    CalibrationImage m = Module(24, 4);
    m.U8(kBuild + 5, build);
    auto p = Parser(4, m);
    sOisCalData ois{};
    p->GetOISCalData(&ois);
    bool const cut = build != 0x30;
    SCOPED_TRACE(build);
    EXPECT_EQ(ois.vusk_BzH_emCoupling_p[0], -2.0f);  // -w50
    EXPECT_EQ(ois.vusk_BzH_emCoupling_p[1], cut ? 0.0f : 4.0f);
    EXPECT_EQ(ois.vusk_BzH_emCoupling_n[0], cut ? 0.0f : -1.0f);
    EXPECT_EQ(ois.vusk_BzH_emCoupling_n[1], cut ? 0.0f : 3.0f);
  }
}

// A positive X stop beyond 90 um, worked out from the item with the
// coupling terms k E of the stop table (k = 1023 / 65536); the seventh
// layout's contact stops and their 35 um margin for project version 17.
TEST_F(NvmCalibration, AStopWithItsCouplingTermsAndTheContactMargin) {
  Item it;
  it.s30 = 0.5f;  // a coupling term that moves the distance
  CalibrationImage m = Module(25, 7, it);
  m.U16(kDorvane + 0x3C, static_cast<uint16_t>(-30000));
  m.U8(kBuild + 3, 17);
  auto p = Parser(7, m);
  sOisCalData ois{};
  p->GetOISCalData(&ois);
  float const k = 1023.0f / 65536.0f;
  int32_t const nx = static_cast<int32_t>(std::trunc(it.nA)), ny = static_cast<int32_t>(std::trunc(it.nB));
  ASSERT_NE(ois.emCoupling[0], 0);
  double const dx = static_cast<int32_t>(static_cast<float>(-30000 - nx) + k * static_cast<float>(ois.emCoupling[0]));
  double const dy = static_cast<int32_t>(static_cast<float>(0 - ny) + k * static_cast<float>(ois.emCoupling[1]));
  double const e = ois.hToMicrons[0] / 256.0 * dx * std::cos(ois.radiansFromXtoH[0]) +
                   ois.hToMicrons[1] / 256.0 * dy * std::cos(ois.radiansFromXtoH[1]);
  ASSERT_GT(e, 23040.0);
  EXPECT_EQ(ois.hardStopPX, static_cast<int32_t>(e));
  EXPECT_EQ(ois.flags & 0x20, 0x20);
  EXPECT_EQ(ois.contactHardStopMargin, 35);
}

TEST_F(NvmCalibration, AZeroFudgeFactorLeavesTheGainsAndSaysSo) {
  Item it;
  it.fudge = 0.0f;
  CalibrationImage m = Module(23, 4, it);
  auto p = Parser(4, m);
  sOisCalData ois{};
  ois.hToMicrons[0] = 77;
  ois.micronsToB[1] = 66;
  p->GetOISCalData(&ois);
  EXPECT_EQ(ois.hToMicrons[0], 77);
  EXPECT_EQ(ois.micronsToB[1], 66);
  EXPECT_NE(Printed().find("GetOISCalData: invalid divisor"), std::string::npos);
  EXPECT_EQ(ois.flags & 0x40, 0x40);  // the record is still returned
  // No stabilisation block at all: nothing but the entry fields' absence.
  CalibrationImage old = Module(23, 4, it);
  old.U8(0, 0xFD);
  sOisCalData none{};
  EXPECT_EQ(Parser(7, old)->GetOISCalData(&none), 0u);
  EXPECT_EQ(none.flags, 0);
  EXPECT_EQ(Parser(7, old)->GetOISCalData(nullptr), 0u);
}

// The common block (third layout and later) with the values the table
// rows below look for.
void Common(CalibrationImage& m, uint8_t revision) {
  m.Offset(CalibrationImage::kAPSCal, kCommon);
  m.U8(kCommon, revision);
  m.U8(kCommon + 2, 0x5A);
  m.BE16(kCommon + 0x0A, 0x1234);
  m.U16(kCommon + 0x0E, 0x0E0E);
  m.U16(kCommon + 0x10, 0x1010);
  m.U16(kCommon + 0x12, 500);
  m.F16(kCommon + 0x18, 36.5f);
  m.F16(kCommon + 0x1C, 40.0f);
  m.F16(kCommon + 0x1E, 1.5f);
  m.F16(kCommon + 0x28, 37.75f);
  m.F16(kCommon + 0x32, 110.0f);
  m.F24(kCommon + 0x118, 2.0f);  // S1
  m.F24(kCommon + 0x127, 4.0f);  // S2
}

// The second layout's sag by camera build: builds below 0x40 and 0x42 to
// 0x4F take the memory's stored sag at 0x7BA, 0x40, 0x41 and 0x50 on none;
// and the focus chart distance of project 35, known to the fourth layout
// only.
TEST_F(NvmCalibration, StoredSagByBuildAndTheChartDistanceOfProject35) {
  struct Sag {
    uint8_t build;
    float want;
  } const sags[] = {{0x30, 7.25f}, {0x3F, 7.25f}, {0x42, 7.25f}, {0x4F, 7.25f},
                    {0x40, 0.0f},  {0x41, 0.0f},  {0x50, 0.0f}};
  for (Sag const& c : sags) {
    CalibrationImage m = Module(25, 3);
    m.U8(kBuild + 5, c.build);
    Common(m, 3);
    m.F16(0x7BA, 7.25f);
    auto p = Parser(2, m);
    sApsCalData aps{};
    aps.vcmSagUm = -1.0f;
    p->GetAPSCalData(&aps);
    EXPECT_EQ(aps.vcmSagUm, c.want) << std::hex << int(c.build);
  }
  struct Chart {
    int cls;
    uint8_t revision;
    float want;
  } const charts[] = {{2, 3, 0.0f}, {4, 6, 100.0f}, {6, 7, 0.0f}};
  for (Chart const& c : charts) {
    CalibrationImage m = Module(35, 3);
    m.U8(kBuild + 5, 0x20);
    Common(m, c.revision);
    auto p = Parser(c.cls, m);
    sApsCalData aps{};
    aps.afChartDistance = -1.0f;
    p->GetAPSCalData(&aps);
    EXPECT_EQ(aps.afChartDistance, c.want) << "V" << c.cls;
  }
}

TEST_F(NvmCalibration, PositionSensingControllerChartsAndSensitivitiesByVersion) {
  struct Case {
    int cls;
    uint8_t revision;
    uint8_t project;
    uint32_t controller;
    float fifthChart;
  } const cases[] = {
      {2, 3, 25, 4, 2000.0f},  {3, 5, 25, 10, 2000.0f}, {4, 6, 25, 10, 2000.0f},
      {6, 7, 26, 11, 2000.0f}, {7, 17, 25, 10, 2000.0f}, {7, 17, 35, 23, 2000.0f},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "V" << c.cls << " project " << int(c.project));
    CalibrationImage m = Module(c.project, 3);
    m.U8(kBuild + 5, 0x20);  // not the special module of the sensitivity rule
    Common(m, c.revision);
    auto p = Parser(c.cls, m);
    sApsCalData aps{};
    aps.controllerVersion = 99;
    yomble::testing::Clear();
    EXPECT_EQ(p->GetAPSCalData(&aps), 0u);
    EXPECT_EQ(aps.controllerVersion, c.controller);
    EXPECT_EQ(aps.cameraModule, c.project);
    // A module with its position-sensing block is calibrated: the project
    // and the block's revision are its calibration version.
    EXPECT_EQ(aps.calibrationVersion, c.project);
    EXPECT_EQ(aps.calibrationSubVersion, c.revision);
    EXPECT_EQ(aps.apsCalibrationOption, 0x5A);
    float const charts[5] = {400.0f, 700.0f, 1000.0f, 1000.0f, c.fifthChart};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(aps.chartDistance[k], charts[k]) << k;
    EXPECT_EQ(aps.pflChartDistance, 500.0f);
    EXPECT_EQ(aps.pflOffset, 384);
    EXPECT_EQ(aps.aps_EFL_Model_T, 36.5f);
    EXPECT_EQ(aps.afResFreq, 110.0f);
    EXPECT_NE(Printed().find("Some APS data not updated due to distortion calibration data not available."),
              std::string::npos);
    if (c.cls >= 4) {
      EXPECT_EQ(aps.itemTempCodeA, 36);
      EXPECT_EQ(aps.itemTempCodeB, 37);
      EXPECT_EQ(aps.vcmSensitivity, 4.0f);  // S2; the inverse is S1
      EXPECT_EQ(aps.vcmSensitivityInv, 2.0f);
    } else if (c.cls == 3) {
      EXPECT_EQ(aps.vcmSensitivity, 2.0f);
      EXPECT_EQ(aps.vcmSensitivityInv, 0.5f);
    }
    if (c.cls == 7) {
      EXPECT_EQ(aps.trailingDefault, 20.0f);
      EXPECT_EQ(aps.scaleHigh, 1.2f);
      EXPECT_EQ(aps.controllerVersionIDOL, 23u);
    }
  }
}

TEST_F(NvmCalibration, TheSpecialModuleTakesItsCoilModelFromTheMemory) {
  CalibrationImage m = Module(25, 3);  // project 25, build 0x30
  Common(m, 6);
  for (size_t k = 0; k < 4; ++k) m.F24(0x4C8 + 3 * k, 0.5f * static_cast<float>(k + 1));
  m.F24(0x4D4, 8.0f);
  sApsCalData aps{};
  Parser(4, m)->GetAPSCalData(&aps);
  EXPECT_EQ(aps.aps_vcm_c_ummA[3], 2.0f);
  EXPECT_EQ(aps.vcmSensitivity, 8.0f);
  EXPECT_EQ(aps.vcmSensitivityInv, 2.0f);  // S1
  // The seventh layout only for project versions 14 and 15.
  Common(m, 17);
  m.U8(kBuild + 3, 16);
  sApsCalData v7{};
  Parser(7, m)->GetAPSCalData(&v7);
  EXPECT_EQ(v7.vcmSensitivity, 4.0f);  // S2
}

TEST_F(NvmCalibration, TheFirstLayoutForAnotherProjectAndATeleModulesExtrinsicCharts) {
  // Version 1, project 25: identity, cleared words, chart distances, the
  // focus chart distance; the controller stays.
  CalibrationImage m = Module(25, 1);
  auto p = Parser(1, m);
  sApsCalData aps{};
  aps.controllerVersion = 99;
  aps.clearedWord = 5;
  p->GetAPSCalData(&aps);
  EXPECT_EQ(aps.controllerVersion, 99u);
  EXPECT_EQ(aps.clearedWord, 0u);
  // No position-sensing block: no calibration version (lens control runs
  // the module without its position sensing).
  EXPECT_EQ(aps.calibrationVersion, 0u);
  float const first[5] = {400.0f, 700.0f, 1000.0f, 1500.0f, 2000.0f};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(aps.chartDistance[k], first[k]);
  EXPECT_EQ(aps.afChartDistance, 100.0f);

  // A sixth-layout tele module with an extrinsic block: its first four
  // distances, the fifth 2000.
  CalibrationImage t = Module(24, 3);
  Common(t, 7);
  t.DualHeader(0x460, {3, 0, 0, 0, 0, 0x480, 0});
  CalibrationImage::Extrinsic e;
  t.ExtrinsicV2(0x480, e);
  t.F24(0x480 + 0x14, 410.0f);
  t.F24(0x480 + 0x17, 710.0f);
  t.F24(0x480 + 0x1A, 1010.0f);
  t.F24(0x480 + 0x1D, 1510.0f);
  auto q = Parser(6, t);
  sApsCalData tele{};
  q->GetAPSCalData(&tele);
  float const want[5] = {410.0f, 710.0f, 1010.0f, 1510.0f, 2000.0f};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(tele.chartDistance[k], want[k]) << k;
  EXPECT_EQ(tele.afChartDistance, 400.0f);
}

TEST_F(NvmCalibration, FourEqualChartCodesLeaveTheFittedSagAndTheLensVendorRule) {
  CalibrationImage m = Module(25, 7);
  Common(m, 17);
  CalibrationImage::Colour c;
  c.revision = 6;
  m.ColorAFCal(kColour, c);
  m.F16(kColour + 0x3C, 12.5f);
  CalibrationImage::Build b;
  b.project = 25;
  b.version = 17;
  b.lens = 1;
  m.BuildInfo(kBuild, b);
  m.F16(kCommon + 0x1E, 100.0f);  // z0
  m.F16(kCommon + 0x2E, 300.0f);  // z1
  auto p = Parser(7, m);
  sApsCalData aps{};
  aps.vcmSagUmStereo = -1.0f;  // all chart codes equal (0): no fit
  p->GetAPSCalData(&aps);
  EXPECT_EQ(aps.vcmSagUm, 12.5f);
  EXPECT_EQ(aps.vcmSagUmStereo, -1.0f);
  EXPECT_NE(Printed().find("GetAPSCalData: invalid divisor"), std::string::npos);
  // The factor is A at z0 and B at z1.
  double const a = 3.997579049624117, bb = 4.215901047267466;
  EXPECT_NEAR(aps.dynamicDistortionFactor_m * 100.0f + aps.dynamicDistortionFactor_b, a, 1e-5);
  EXPECT_NEAR(aps.dynamicDistortionFactor_m * 300.0f + aps.dynamicDistortionFactor_b, bb, 1e-5);

  // Identical stored values: the rule stops with its error.
  m.F16(kCommon + 0x2E, 100.0f);
  yomble::testing::Clear();
  sApsCalData same{};
  same.dynamicDistortionFactor_m = 7.0f;
  Parser(7, m)->GetAPSCalData(&same);
  EXPECT_EQ(same.dynamicDistortionFactor_m, 7.0f);
  EXPECT_NE(Printed().find("QB-H zEst values identical: 0x"), std::string::npos);
  // An unknown lens.
  b.lens = 3;
  m.BuildInfo(kBuild, b);
  yomble::testing::Clear();
  Parser(7, m)->GetAPSCalData(&same);
  EXPECT_NE(Printed().find("Unknown lens vendor; need to obtain new values"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(NvmCalibration, EntryFieldsAndTheControllerByActuator) {
  // Version 4 (revision 4) and version 3 (revision 3): the second trim
  // byte, the model coefficients, the resonances of the colour block and
  // the controller each group and actuator gets.
  struct Case {
    int cls;
    uint8_t revision, project, actuator;
    uint32_t controller;
  } const cases[] = {
      {3, 3, 23, 2, 12}, {3, 3, 23, 1, 15}, {3, 3, 23, 3, 11}, {3, 3, 24, 2, 17}, {3, 3, 24, 1, 19},
      {3, 3, 24, 3, 16}, {3, 3, 25, 1, 10}, {3, 3, 25, 3, 9},  {4, 4, 35, 1, 15}, {4, 4, 35, 2, 13},
      {4, 4, 36, 1, 19}, {4, 4, 36, 2, 17}, {4, 4, 25, 1, 10}, {4, 4, 25, 2, 9},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "V" << c.cls << " project " << int(c.project) << " actuator "
                                      << int(c.actuator));
    CalibrationImage m = Module(c.project, c.revision);
    m.U8(kBuild + 21, static_cast<uint8_t>(c.actuator << 5));
    size_t const d = kDorvane;
    m.F16(d + 0x20, 1.5f);
    m.F16(d + 0x22, 2.5f);
    m.F16(d + 0x38, 3.5f);
    m.F16(d + 0x3A, 4.5f);
    CalibrationImage::Colour colour;
    colour.revision = 3;
    m.ColorAFCal(kColour, colour);
    m.F16(kColour + 0x34, 101.0f);
    m.F16(kColour + 0x36, 11.0f);
    m.F16(kColour + 0x38, 102.0f);
    m.F16(kColour + 0x3A, 12.0f);
    sOisCalData ois{};
    EXPECT_EQ(Parser(c.cls, m)->GetOISCalData(&ois), 0u);
    EXPECT_EQ(ois.hallOffsetTrim[1], 0x22);
    EXPECT_EQ(ois.modelCoeffB[0], 1.5f);
    EXPECT_EQ(ois.modelCoeffB[1], 2.5f);
    EXPECT_EQ(ois.modelCoeffA[0], 3.5f);
    EXPECT_EQ(ois.modelCoeffA[1], 4.5f);
    EXPECT_EQ(ois.controllerVersion, c.controller);
    if (c.cls >= 4) {
      EXPECT_EQ(ois.resFreq[0], 101.0f);
      EXPECT_EQ(ois.resQ[0], 11.0f);
      EXPECT_EQ(ois.resFreq[1], 102.0f);
      EXPECT_EQ(ois.resQ[1], 12.0f);
    } else {
      EXPECT_EQ(ois.resFreq[0], 0.0f);
    }
  }
}

}  // namespace

namespace {

TEST_F(NvmCalibration, TheNarrowRegistersAndTheCodePairsOfEachCommonLayout) {
  // Project 26 by the narrow rule; common byte k holds k, so each field
  // shows the offset it was read from.
  struct Case {
    int cls;
    uint8_t revision;
    uint16_t pair0, pair1, bottom;
  } const cases[] = {
      {2, 3, 0x8382, 0x8584, 0x9190},
      {3, 5, 0x8786, 0x8988, 0x9998},
      {4, 6, 0x8786, 0x8988, 0x9998},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.cls);
    CalibrationImage m = Module(26, 3);
    Common(m, c.revision);
    for (size_t k = 3; k < 0x100; ++k) m.U8(kCommon + k, static_cast<uint8_t>(k));
    sApsCalData aps{};
    EXPECT_EQ(Parser(c.cls, m)->GetAPSCalData(&aps), 0u);
    EXPECT_EQ(aps.apsCurrentBiasReg, 0x0A);
    EXPECT_EQ(aps.afeOffsetReg, 0x0D0C);
    EXPECT_EQ(aps.afeAuxReg, 0x0F0E);
    EXPECT_EQ(aps.afeGainReg, 0x1110);
    EXPECT_EQ(aps.itemCodePair[0], c.pair0);
    EXPECT_EQ(aps.itemCodePair[1], c.pair1);
    EXPECT_EQ(static_cast<uint16_t>(aps.Bottom_endStop_DAC), c.bottom);
  }
}

}  // namespace

namespace {

// Group C (project 25) with the hall axes along X and Y: each stop reads
// only its own record, so one large reading moves that stop alone.
TEST_F(NvmCalibration, EachStopAndContactStopReadsItsOwnRecord) {
  Item it;
  it.hallAngle[0] = 0.0f;
  it.hallAngle[1] = 90.0f;
  struct Stop {
    size_t at;  // the reading's offset in the stabilisation block
    int16_t reading;
    int which;  // PX, NX, PY, NY
  };
  auto moved = [](int32_t const* stops, int which) {
    for (int k = 0; k < 4; ++k) {
      bool const positive = k == 0 || k == 2;
      int32_t const limit = positive ? 23040 : -23040;
      EXPECT_EQ(stops[k] != limit, k == which) << "stop " << k;
      if (k == which) {
        EXPECT_TRUE(positive ? stops[k] > limit : stops[k] < limit) << "stop " << k;
      }
    }
  };
  // The mechanical stops' records: PX at 3C, NX at 40, PY at 44, NY at 48,
  // (a, b) each; X reads a, Y reads b.
  Stop const stops[] = {{0x3C, 20000, 0}, {0x40, -20000, 1}, {0x46, 20000, 2}, {0x4A, -20000, 3}};
  for (Stop const& s : stops) {
    SCOPED_TRACE(::testing::Message() << "record at 0x" << std::hex << s.at);
    CalibrationImage m = Module(25, 3, it);
    m.U16(kDorvane + s.at, static_cast<uint16_t>(s.reading));
    sOisCalData ois{};
    Parser(2, m)->GetOISCalData(&ois);
    int32_t const got[4] = {ois.hardStopPX, ois.hardStopNX, ois.hardStopPY, ois.hardStopNY};
    moved(got, s.which);
  }
  // The contact stops of the seventh layout on project version 17: hall
  // readings (X, Y) at 66, 6A, 6E, 72 for PX, NX, PY, NY.
  Stop const contacts[] = {{0x66, 20000, 0}, {0x6A, -20000, 1}, {0x70, 20000, 2}, {0x74, -20000, 3}};
  for (Stop const& s : contacts) {
    SCOPED_TRACE(::testing::Message() << "contact reading at 0x" << std::hex << s.at);
    CalibrationImage m = Module(25, 7, it);
    m.U8(kBuild + 3, 17);
    m.U16(kDorvane + s.at, static_cast<uint16_t>(s.reading));
    sOisCalData ois{};
    Parser(7, m)->GetOISCalData(&ois);
    EXPECT_EQ(ois.flags & 0x20, 0x20);
    EXPECT_EQ(ois.contactHardStopMargin, 35);
    int32_t const got[4] = {ois.contactHardStopPX, ois.contactHardStopNX, ois.contactHardStopPY,
                            ois.contactHardStopNY};
    moved(got, s.which);
  }
  // Another project version clears the valid bit and leaves the stops.
  CalibrationImage m = Module(25, 7, it);
  m.U8(kBuild + 3, 14);
  sOisCalData ois{};
  ois.flags = 0x20;
  ois.contactHardStopPX = 7;
  Parser(7, m)->GetOISCalData(&ois);
  EXPECT_EQ(ois.flags & 0x20, 0);
  EXPECT_EQ(ois.contactHardStopPX, 7);
}

}  // namespace

namespace {

TEST_F(NvmCalibration, TheFourthLayoutsProject35OfBuild0x50TakesAFudgeFactorOfOne) {
  struct Case {
    uint8_t project, build;
    float fudge;
  } const cases[] = {{35, 0x50, 1.0f}, {35, 0x30, 1.25f}, {36, 0x50, 1.25f}};
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "project " << int(c.project) << " build " << int(c.build));
    CalibrationImage m = Module(c.project, 4);
    m.U8(kBuild + 5, c.build);
    sOisCalData ois{};
    Parser(4, m)->GetOISCalData(&ois);
    EXPECT_EQ(ois.calFudgeFactor, c.fudge);
  }
}

}  // namespace
