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
  t.F24(0x480 + 0x2F, 0.375f);
  t.F16(0x480 + 0x3C, 41.5f);
  auto q = Parser(6, t);
  sApsCalData tele{};
  q->GetAPSCalData(&tele);
  float const want[5] = {410.0f, 710.0f, 1010.0f, 1510.0f, 2000.0f};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(tele.chartDistance[k], want[k]) << k;
  EXPECT_EQ(tele.afChartDistance, 400.0f);
  // The block's focal-length temperature and its coefficient (times 1000
  // from the third layout on).
  EXPECT_EQ(tele.aps_EFL_Model_T, 41.5f);
  EXPECT_EQ(tele.EFL_Temp_Delta, 41.5f);
  EXPECT_EQ(tele.eflModelTempCoe, 375.0f);
}

// With the colour view the chart fit runs on the caller's charts, the codes
// less 1024 on project 26: the points (0, 10), (100, 20), (200, 30),
// (400, 50) give the intercept 10, so with the position 4 the fit is 12.
// Project 26 with flag bit 2 clear takes it as its sag; otherwise the
// colour view's stored sag stays.
TEST_F(NvmCalibration, TheColourViewsChartFitTakesTheProjectsCodeOffset) {
  struct Case {
    uint8_t project, flags;
    int16_t base;
    float sag;
  } const cases[] = {{26, 0, 1024, 12.0f}, {26, 4, 1024, 12.5f}, {25, 0, 0, 12.5f}};
  int16_t const codes[5] = {0, 100, 200, 999, 400};
  float const z[5] = {10.0f, 20.0f, 30.0f, -77.0f, 50.0f};
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "project " << int(c.project) << " flags " << int(c.flags));
    CalibrationImage m = Module(c.project, 7);
    Common(m, 17);
    m.U8(kCommon + 3, c.flags);
    m.F16(kCommon + 0x67, 4.0f);
    CalibrationImage::Colour colour;
    colour.revision = 6;
    m.ColorAFCal(kColour, colour);
    m.F16(kColour + 0x3C, 12.5f);
    sApsCalData aps{};
    for (int k = 0; k < 5; ++k) {
      aps.chartAFCode[k] = static_cast<int16_t>(c.base + codes[k]);
      aps.chartZEstimate[k] = z[k];
    }
    Parser(7, m)->GetAPSCalData(&aps);
    EXPECT_EQ(aps.pAps_B_zPos, 4.0f);
    EXPECT_FLOAT_EQ(aps.vcmSagUmStereo, 12.0f);
    EXPECT_FLOAT_EQ(aps.vcmSagUm, c.sag);
  }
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
  // Project 26 with flag bit 2 clear takes the fit for its sag: without a
  // fit it keeps the colour view's stored sag, not the fit's old field.
  CalibrationImage tele = Module(26, 7);
  Common(tele, 17);
  tele.ColorAFCal(kColour, c);
  tele.F16(kColour + 0x3C, 12.5f);
  sApsCalData t{};
  t.vcmSagUmStereo = -1.0f;
  Parser(7, tele)->GetAPSCalData(&t);
  EXPECT_EQ(t.vcmSagUm, 12.5f);
  EXPECT_EQ(t.vcmSagUmStereo, -1.0f);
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

namespace {

// The first layout's wide and tele modules with their position-sensing
// block where the memory does not hold it all: the block's fields stay as
// the caller had them, but the hall bias from the stabilisation block and
// the controller are still set, and the resonance, the tele module's too,
// comes from the wide block (0x108 bytes; the tele one is 0xFE).
TEST_F(NvmCalibration, TheFirstLayoutsControllerAndHallBiasWithoutItsBlock) {
  struct Case {
    uint8_t project;
    uint16_t block;  // header word 24
    bool dorvane;
    bool teleFits, wideFits;
    uint32_t controller;
  } const cases[] = {
      {24, 0xFFFF, true, false, false, 9}, {23, 0xFFFF, true, false, false, 8},
      {24, 0x1000 - 0xFE, true, true, false, 9}, {24, 0x300, true, true, true, 9},
      {23, 0x300, false, true, true, 8},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "project " << int(c.project) << " block 0x" << std::hex << c.block);
    CalibrationImage m = Module(c.project, 1);
    m.U8(kDorvane + 2, 0x12);
    m.U8(kDorvane + 3, 0x34);
    if (!c.dorvane) m.Offset(CalibrationImage::kDorvaneCal, 0xFFFF);
    m.Offset(CalibrationImage::kAPSCal, c.block);
    if (c.teleFits) {
      m.U8(c.block + 0x0C, 0x5C);
      m.U16(c.block + 0x16, 321);
    }
    auto p = Parser(1, m);
    sApsCalData aps{};
    aps.controllerVersion = 99;
    aps.oisBiasReg = 0x7777;
    aps.apsCalibrationOption = 0x77;
    aps.afResFreq = -1.0f;
    p->GetAPSCalData(&aps);
    EXPECT_EQ(aps.controllerVersion, c.controller);
    EXPECT_EQ(aps.oisBiasReg, c.dorvane ? 0x1234 : 0x7777);
    bool const own = c.project == 24 ? c.teleFits : c.wideFits;
    EXPECT_EQ(aps.apsCalibrationOption, own ? 0x5C : 0x77);
    EXPECT_EQ(aps.afResFreq, c.wideFits ? 321.0f : -1.0f);
  }
}

}  // namespace

namespace {

using nvm::testing::Distinct;

// The first layout's wide (project 23) and tele (24) blocks, every row at
// the offset the layout gives it.
TEST_F(NvmCalibration, EachFirstLayoutFieldAtItsOffsetInTheWideAndTeleBlocks) {
  constexpr size_t kBlock = 0x300;
  for (uint8_t project : {23, 24}) {
    SCOPED_TRACE(int(project));
    bool const tele = project == 24;
    CalibrationImage m = Module(project, 1);
    m.Offset(CalibrationImage::kAPSCal, kBlock);
    Distinct(m, kBlock, 0x108);
    nvm::Image const img(m.bytes.data(), m.bytes.size());
    auto at = [&](size_t wide, size_t teleAt) { return kBlock + (tele ? teleAt : wide); };
    sApsCalData aps{};
    aps.afeAuxReg = 0x7777;
    aps.coil_init_temp_Delta = -1.0f;
    Parser(1, m)->GetAPSCalData(&aps);
    EXPECT_EQ(aps.apsCalibrationOption, img.U8(kBlock + 0x0C));
    EXPECT_EQ(aps.apsCurrentBiasReg, img.BE16(kBlock + 0x0E));
    EXPECT_EQ(aps.afeAuxReg, tele ? img.U16(kBlock + 0x10) : 0x7777);
    EXPECT_EQ(aps.afeOffsetReg, img.U16(kBlock + 0x12));
    EXPECT_EQ(aps.afeGainReg, img.BE16(kBlock + 0x14));
    EXPECT_EQ(aps.afResFreq, static_cast<float>(static_cast<int16_t>(img.U16(kBlock + 0x16))));
    EXPECT_EQ(aps.itemCodeC, img.U16(kBlock + 0x1A));
    int16_t const t21 = static_cast<int16_t>(img.U16(kBlock + 0x21));
    EXPECT_EQ(aps.aps_EFL_Model_T, static_cast<float>(t21));
    EXPECT_EQ(aps.EFL_Temp_Delta, static_cast<float>(t21 / 256.0));
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(aps.APS_Delta_C[k], img.F24(kBlock + 0x2C + 3 * k)) << k;
    EXPECT_EQ(aps.APS_Lin_C0, img.F24(at(0x102, 0x38)));
    EXPECT_EQ(aps.APS_Lin_C1, img.F24(at(0x105, 0x3B)));
    auto by256 = [&](size_t o) { return static_cast<float>(static_cast<int16_t>(img.U16(o)) / 256.0); };
    EXPECT_EQ(aps.coilInitialRes_Delta, by256(at(0x38, 0x3E)));
    EXPECT_EQ(aps.ApsInitialTemp_Delta, by256(at(0x3A, 0x40)));
    EXPECT_EQ(aps.coil_init_temp_Delta, tele ? -1.0f : by256(0x33A));
    EXPECT_EQ(aps.alpha_Delta, img.F24(at(0x54, 0x5A)));
    EXPECT_EQ(aps.beta_Delta, img.F24(at(0x57, 0x5D)));
    EXPECT_EQ(aps.rho_Delta, img.F24(at(0x60, 0x66)));
    EXPECT_EQ(aps.APS_Delta_A[0], img.F24(at(0x5A, 0x60)));
    EXPECT_EQ(aps.APS_Delta_A[1], img.F24(at(0x5D, 0x63)));
    EXPECT_EQ(aps.Cross_AF_emCoupling_C0, img.F24(kBlock + 0x69));
    EXPECT_EQ(aps.Cross_AF_emCoupling_C1, img.F24(kBlock + 0x6C));
    EXPECT_EQ(aps.itemCodePair[0], img.U16(at(0x6F, 0x75)));
    EXPECT_EQ(aps.itemCodePair[1], img.U16(at(0x71, 0x77)));
    EXPECT_EQ(aps.endstop_MI_Delta, static_cast<int16_t>(img.U16(at(0x6F, 0x75))));
    EXPECT_EQ(aps.endstop_coil_res, static_cast<int16_t>(img.U16(at(0x75, 0x7B))));
    EXPECT_EQ(aps.endstop_APS_Delta_temp, by256(at(0x77, 0x7D)));
    EXPECT_EQ(aps.itemValuePair[0], img.F24(at(0x7B, 0x81)));
    EXPECT_EQ(aps.itemValuePair[1], img.F24(at(0x7E, 0x84)));
    EXPECT_EQ(aps.Bz_emCoupling_p_Delta, img.F24(at(0x93, 0x99)));
    EXPECT_EQ(aps.Bz_emCoupling_n_Delta, img.F24(at(0x96, 0x9C)));
    EXPECT_EQ(aps.oisInterWide[6], img.F24(at(0x99, 0x9F)));
    EXPECT_EQ(aps.oisInterWide[7], img.F24(at(0x9C, 0xA2)));
    for (size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(aps.oisInterWide[k], img.F24(at(0x9F, 0xA5) + 3 * k)) << k;
      EXPECT_EQ(aps.oisInterWide[8 + k], img.F24(at(0xB1, 0xB7) + 3 * k)) << k;
      EXPECT_EQ(aps.oisInterTele[k], img.F24(at(0xC3, 0xC9) + 3 * k)) << k;
      EXPECT_EQ(aps.oisInterTele[8 + k], img.F24(at(0xD5, 0xDB) + 3 * k)) << k;
    }
    EXPECT_EQ(aps.oisInterTele[6], 0.0f);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(aps.aps_vcm_c_mAum[k], img.F24(at(0xE7, 0xED) + 3 * k)) << k;
    float const s = img.F24(at(0xF3, 0xF9));
    EXPECT_EQ(aps.vcmSensitivity, s);
    EXPECT_EQ(aps.vcmSensitivityHP, s);
    EXPECT_EQ(aps.vcmSensitivityInv, 1.0f / s);
    EXPECT_EQ(aps.Bottom_endStop_DAC, static_cast<int16_t>(img.U16(at(0xF6, 0xFC))));
    EXPECT_EQ(aps.controllerVersion, tele ? 9u : 8u);
  }
}

// The common block of the second layout (version 2) and of the third and
// later ones (version 3, and version 4 with the fields it adds), every row
// at its offset; project 23 takes interaction set A to the wide module.
TEST_F(NvmCalibration, EachCommonBlockFieldAtItsOffsetByLayout) {
  struct Case {
    int cls;
    uint8_t revision;
  } const cases[] = {{2, 3}, {3, 5}, {4, 6}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.cls);
    bool const third = c.cls >= 3, later = c.cls >= 4;
    CalibrationImage m = Module(23, 3);
    m.U8(kBuild + 5, 0x20);
    Common(m, c.revision);
    Distinct(m, kCommon + 1, 0x12A);
    m.U8(kCommon + 3, 0x80);  // the flags byte: not the swapped sensitivities
    if (!third) m.F24(kCommon + 0xFE, 2.5f);  // S1 (the pattern would make it 0)
    m.U8(kDorvane + 2, 0x12);                  // the hall bias of the wide rule
    m.U8(kDorvane + 3, 0x34);
    nvm::Image const img(m.bytes.data(), m.bytes.size());
    auto o = [&](size_t second, size_t rest) { return kCommon + (third ? rest : second); };
    auto f16 = [&](size_t at) { return img.F16(kCommon + at); };
    auto f24 = [&](size_t at) { return img.F24(at); };
    auto i16 = [&](size_t at) { return static_cast<int16_t>(img.U16(kCommon + at)); };
    sApsCalData aps{};
    aps.itemCodeD = 0x7777;
    aps.afResQ = -1.0f;
    aps.linear_zLaser_BottomLin = -7;
    EXPECT_EQ(Parser(c.cls, m)->GetAPSCalData(&aps), 0u);
    EXPECT_EQ(aps.apsCalibrationOption, img.U8(kCommon + 0x02));
    EXPECT_EQ(aps.apsItemFlags, later ? 0x80 : 0);
    if (!later) {  // the wide rule with the stabilisation block of revision 3
      EXPECT_EQ(aps.apsCurrentBiasReg, img.BE16(kCommon + 0x0A));
      EXPECT_EQ(aps.afeOffsetReg, img.U16(kCommon + 0x0E));
      EXPECT_EQ(aps.afeGainReg, img.U16(kCommon + 0x10));
      EXPECT_EQ(aps.oisBiasReg, 0x1234);
    }
    EXPECT_EQ(aps.pflChartDistance, static_cast<float>(img.U16(kCommon + 0x12)));
    EXPECT_EQ(aps.singleModulePFL, img.F32(kCommon + 0x14));
    EXPECT_EQ(aps.aps_EFL_Model_T, f16(0x18));
    EXPECT_EQ(aps.EFL_Temp_Delta, f16(0x18));
    EXPECT_EQ(aps.itemCodeC, img.U16(kCommon + 0x1A));
    EXPECT_EQ(aps.PFL_Temp_Delta, f16(0x1C));
    EXPECT_EQ(aps.pflOffset, nvm::TruncToInt32(f16(0x1E) * 256.0));
    if (c.cls == 2) {  // later layouts take them again in their colour rule
      EXPECT_EQ(aps.colorAFValue[0], f16(0x18));
      EXPECT_EQ(aps.colorAFValue[1], f16(0x28));
      EXPECT_EQ(aps.colorAFCode[0], static_cast<float>(i16(0x12)));
      EXPECT_EQ(aps.colorAFCode[1], static_cast<float>(i16(0x22)));
    }
    EXPECT_EQ(aps.afResFreq, f16(0x32));
    EXPECT_EQ(aps.afResQ, third ? f16(0x34) : -1.0f);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(aps.APS_Delta_C[k], f24(kCommon + 0x3E + 3 * k)) << k;
    EXPECT_EQ(aps.APS_Lin_C0, f24(kCommon + 0x47));
    EXPECT_EQ(aps.APS_Lin_C1, f24(kCommon + 0x4A));
    EXPECT_EQ(aps.beta_Delta, f24(kCommon + 0x6D));
    EXPECT_EQ(aps.alpha_Delta, f24(kCommon + 0x70));
    EXPECT_EQ(aps.APS_Delta_A[0], f24(kCommon + 0x73));
    EXPECT_EQ(aps.APS_Delta_A[1], f24(kCommon + 0x76));
    EXPECT_EQ(aps.rho_Delta, f24(kCommon + 0x79));
    EXPECT_EQ(aps.ApsInitialTemp_Delta, f16(0x7C));
    EXPECT_EQ(aps.coil_init_temp_Delta, f16(0x7C));
    EXPECT_EQ(aps.coilInitialRes_Delta, f16(0x7E));
    EXPECT_EQ(aps.endstop_MI_Delta, i16(0x80));
    EXPECT_EQ(aps.itemCodePair[0], img.U16(o(0x82, 0x86)));
    EXPECT_EQ(aps.itemCodePair[1], img.U16(o(0x84, 0x88)));
    EXPECT_EQ(aps.endstop_APS_Delta_temp, img.F16(o(0x88, 0x90)));
    EXPECT_EQ(aps.itemValuePair[0], img.F16(o(0x8A, 0x92)));
    EXPECT_EQ(aps.itemValuePair[1], img.F16(o(0x8C, 0x94)));
    EXPECT_EQ(aps.Bottom_endStop_DAC, static_cast<int16_t>(img.U16(o(0x90, 0x98))));
    if (later) {
      EXPECT_EQ(aps.itemTempCodeA, static_cast<int16_t>(nvm::TruncToInt32(f16(0x18))));
      EXPECT_EQ(aps.itemTempCodeB, static_cast<int16_t>(nvm::TruncToInt32(f16(0x28))));
      EXPECT_EQ(aps.pAps_B_zPos, f16(0x67));
      EXPECT_EQ(aps.itemCodeD, img.U16(kCommon + 0x8A));
      EXPECT_EQ(aps.itemValueD, f16(0x96));
      EXPECT_EQ(aps.linear_Bottom_Delta_DAC, i16(0x9A));
      EXPECT_EQ(aps.linear_Top_Delta_DAC, i16(0x9C));
      EXPECT_EQ(aps.Top_endStop_DAC, i16(0x9E));
      EXPECT_EQ(aps.aps_bottomEndStop_zPos, f16(0xA0));
      EXPECT_EQ(aps.aps_topEndStop_zPos, f16(0xA6));
      EXPECT_EQ(aps.linear_zLaser_BottomLin, nvm::TruncToInt32(f16(0xA2) * 256.0));
      EXPECT_EQ(aps.linear_zLaser_TopLin, nvm::TruncToInt32(f16(0xA4) * 256.0));
      for (size_t k = 0; k < 4; ++k) EXPECT_EQ(aps.aps_vcm_c_ummA[k], f24(kCommon + 0x11B + 3 * k)) << k;
      EXPECT_EQ(aps.vcmSensitivity, f24(kCommon + 0x127));
      EXPECT_EQ(aps.vcmSensitivityHP, f24(kCommon + 0x127));
      EXPECT_EQ(aps.vcmSensitivityInv, f24(kCommon + 0x118));
    } else {
      EXPECT_EQ(aps.itemCodeD, 0x7777);
      EXPECT_EQ(aps.linear_zLaser_BottomLin, third ? i16(0xA2) * 256 : -7);
      if (third) {
        EXPECT_EQ(aps.linear_zLaser_TopLin, i16(0xA4) * 256);
      }
      float const s1 = f24(o(0xFE, 0x118));
      EXPECT_EQ(aps.vcmSensitivity, s1);
      EXPECT_EQ(aps.vcmSensitivityHP, s1);
      EXPECT_EQ(aps.vcmSensitivityInv, 1.0f / s1);
    }
    EXPECT_EQ(aps.Bz_emCoupling_p_Delta, f24(o(0x98, 0xA8)));
    EXPECT_EQ(aps.Bz_emCoupling_n_Delta, f24(o(0x9B, 0xAB)));
    EXPECT_EQ(aps.oisInterWide[6], f24(o(0x9E, 0xB8)));
    EXPECT_EQ(aps.oisInterWide[7], f24(o(0xA1, 0xBB)));
    EXPECT_EQ(aps.Cross_AF_emCoupling_C0, f24(o(0xA4, 0xBE)));
    EXPECT_EQ(aps.Cross_AF_emCoupling_C1, f24(o(0xA7, 0xC1)));
    for (size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(aps.oisInterWide[k], f24(o(0xAA, 0xC4) + 3 * k)) << k;
      EXPECT_EQ(aps.oisInterWide[8 + k], f24(o(0xBC, 0xD6) + 3 * k)) << k;
      EXPECT_EQ(aps.oisInterTele[k], f24(o(0xCE, 0xE8) + 3 * k)) << k;
      EXPECT_EQ(aps.oisInterTele[8 + k], f24(o(0xE0, 0xFA) + 3 * k)) << k;
    }
    EXPECT_EQ(aps.oisInterTele[6], 0.0f);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(aps.aps_vcm_c_mAum[k], f24(o(0xF2, 0x10C) + 3 * k)) << k;
  }
}

}  // namespace

namespace {

// Up to the third layout the re-calibration's fudge factor is taken only
// with bit 2 of its first byte (bit 1 names the neutral readings); a
// group A module keeps it through the neutral step.
TEST_F(NvmCalibration, TheThirdLayoutTakesTheReCalibratedFudgeFactorOnlyWithItsBit) {
  struct Case {
    uint8_t reCal;
    float fudge;
  } const cases[] = {{0x34, 2.0f}, {0x32, 1.25f}, {0x36, 2.0f}, {0x30, 1.25f}};
  for (Case const& c : cases) {
    SCOPED_TRACE(int(c.reCal));
    CalibrationImage m = Module(23, 3);
    m.DualHeader(0x460, {2, 0, 0, 0, kReCal, 0, 0});
    m.U8(kReCal, c.reCal);
    m.F16(kReCal + 2, 2.0f);
    sOisCalData ois{};
    Parser(3, m)->GetOISCalData(&ois);
    EXPECT_FLOAT_EQ(ois.calFudgeFactor, c.fudge);
  }
}

// The second layout's group A takes its re-calibrated neutral readings
// unless the module is of plant 2 and camera build 0x50.
TEST_F(NvmCalibration, ThePlant2Build0x50ModuleKeepsItsOwnNeutralReadings) {
  struct Case {
    uint8_t plant, build;
    bool reCalibrated;
  } const cases[] = {{2, 0x50, false}, {3, 0x50, true}, {2, 0x51, true}, {1, 0x30, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "plant " << int(c.plant) << " build 0x" << std::hex << int(c.build));
    CalibrationImage m = Module(23, 3);
    m.U8(kBuild + 4, static_cast<uint8_t>(c.plant << 3));
    m.U8(kBuild + 5, c.build);
    m.U8(1104, 0x22);  // the fixed re-calibration block: neutral readings
    m.F16(1104 + 4, 3.0f);
    m.F16(1104 + 6, 4.0f);
    sOisCalData ois{};
    Parser(2, m)->GetOISCalData(&ois);
    // Group A: X from reading B, Y from reading A negated.
    EXPECT_EQ(ois.neutralHallPosition[0], c.reCalibrated ? 4 * 256 : -5184);
    EXPECT_EQ(ois.neutralHallPosition[1], c.reCalibrated ? -3 * 256 : -2688);
    EXPECT_FLOAT_EQ(ois.calFudgeFactor, c.reCalibrated ? 0.9637f : 1.0f);
  }
}

// The second-order block of group B: where each layout finds it (the
// fourth from byte 0x56 of the stabilisation block when its bit 7 is set,
// the third from byte 0x0C of the re-calibration when that is used and
// the camera build is 0x42), the terms it gives, and the fourth layout's
// correction of the X and Y stops, which is limited to 0.1 and 0.02 of
// the coefficient it corrects.
struct Quad {
  float driveAngle[2] = {0.0f, 90.0f}, m[2] = {0.5f, 0.25f};
  float b2[2] = {0.125f, 0.375f}, b1[2] = {0.625f, 0.875f};
  float hallAngle[2] = {240.0f, 30.0f}, gain[2] = {1.0f, 2.0f};
  float h1[2] = {0.0078125f, 0.01171875f}, h0[2] = {-0.0078125f, -0.015625f};
};

void QuadBlock(CalibrationImage& m, size_t at, Quad const& q) {
  for (size_t i = 0; i < 2; ++i) {
    size_t const o = 3 * i;
    m.F24(at + 0x00 + 2 * o, q.driveAngle[i]);
    m.F24(at + 0x03 + 2 * o, q.m[i]);
    m.F24(at + 0x0C + o, q.b2[i]);
    m.F24(at + 0x12 + o, q.b1[i]);
    m.F24(at + 0x18 + 2 * o, q.hallAngle[i]);
    m.F24(at + 0x1B + 2 * o, q.gain[i]);
    m.F24(at + 0x24 + o, q.h1[i]);
    m.F24(at + 0x2A + o, q.h0[i]);
  }
}

void ExpectQuadTerms(sOisCalData const& ois, Quad const& q) {
  double const kRad = 3.1415927 / 180.0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // f = 1, hall scales 1: the sources times 256, the H0 ones negated.
    EXPECT_FLOAT_EQ(ois.vusk_B2_quad_x[i], q.b2[i] * 256.0f);
    EXPECT_FLOAT_EQ(ois.vusk_B1_quad_y[i], q.b1[i] * 256.0f);
    EXPECT_FLOAT_EQ(ois.vusk_H1_quad_x[i], q.h1[i] * 256.0f);
    EXPECT_FLOAT_EQ(ois.vusk_H0_quad_y[i], q.h0[i] * -256.0f);
    EXPECT_EQ(ois.hToMicrons[i], static_cast<int32_t>(65536.0 / q.gain[i]));
    EXPECT_NEAR(ois.radiansFromXtoB[i], q.driveAngle[i] * kRad, 1e-6);
  }
  EXPECT_NEAR(ois.radiansFromXtoH[0], q.hallAngle[0] * kRad - 3.1415927, 1e-6);
  EXPECT_NEAR(ois.radiansFromXtoH[1], q.hallAngle[1] * kRad, 1e-6);
}

TEST_F(NvmCalibration, GroupBsSecondOrderBlockAndTheLimitsOfItsStopCorrection) {
  Item it;
  it.fudge = 1.0f;
  it.nA = it.nB = 0.0f;
  it.s30 = it.s36 = 1.0f;  // no coupling: each stop's distances are its readings
  Quad const q;
  {
    SCOPED_TRACE("fourth layout");
    CalibrationImage m = Module(24, 0x84, it);
    QuadBlock(m, kDorvane + 0x56, q);
    m.U16(kDorvane + 0x3C, static_cast<uint16_t>(-100));  // PX: dX = 100
    m.U16(kDorvane + 0x3E, 100);                          // dY = 100
    m.U16(kDorvane + 0x44, static_cast<uint16_t>(-100));  // PY
    m.U16(kDorvane + 0x46, 100);
    sOisCalData ois{};
    Parser(4, m)->GetOISCalData(&ois);
    ExpectQuadTerms(ois, q);
    EXPECT_EQ(ois.micronsToB[0], static_cast<int16_t>(q.m[0] * 256.0f));
    EXPECT_EQ(ois.micronsToB[1], static_cast<int16_t>(q.m[1] * 256.0f));
    // Both stops' corrections run past their limit, so each stop is its
    // own term plus (1 + limit) times the corrected coefficient's.
    double const h0 = ois.hToMicrons[0] / 256.0, h1 = ois.hToMicrons[1] / 256.0;
    double const cx0 = std::cos(ois.radiansFromXtoH[0]), cx1 = std::cos(ois.radiansFromXtoH[1]);
    double const sy0 = std::sin(ois.radiansFromXtoH[0]), sy1 = std::sin(ois.radiansFromXtoH[1]);
    double const baseX = h1 * cx1, baseY = h0 * sy0;
    EXPECT_EQ(ois.hardStopPX, static_cast<int32_t>(static_cast<float>(h0 * 100 * cx0 + (baseX + 0.1 * baseX) * 100)));
    EXPECT_EQ(ois.hardStopPY, static_cast<int32_t>(static_cast<float>(h1 * 100 * sy1 + (baseY + 0.02 * baseY) * 100)));
    EXPECT_EQ(ois.hardStopNX, -23040);
    // Without bit 7 there is no block: the eight terms are cleared.
    m.U8(kDorvane, 0x04);
    sOisCalData plain{};
    plain.vusk_B2_quad_x[0] = plain.vusk_H0_quad_y[1] = 9.0f;
    Parser(4, m)->GetOISCalData(&plain);
    EXPECT_EQ(plain.vusk_B2_quad_x[0], 0.0f);
    EXPECT_EQ(plain.vusk_H0_quad_y[1], 0.0f);
  }
  for (uint8_t build : {0x42, 0x43}) {
    SCOPED_TRACE(::testing::Message() << "third layout, build 0x" << std::hex << int(build));
    CalibrationImage m = Module(24, 3, it);
    m.U8(kBuild + 5, build);
    // Builds above 0x3F keep their dual header at the fixed place.
    m.DualHeader(1008, {2, 0, 0, 0, kReCal, 0, 0});
    m.U8(kReCal, 0x32);  // neutral readings: used (plant 1)
    QuadBlock(m, kReCal + 0x0C, q);
    sOisCalData ois{};
    ois.vusk_B2_quad_x[0] = 9.0f;
    Parser(3, m)->GetOISCalData(&ois);
    if (build == 0x42) {
      ExpectQuadTerms(ois, q);
    } else {
      EXPECT_EQ(ois.vusk_B2_quad_x[0], 0.0f);
      EXPECT_EQ(ois.vusk_H1_quad_x[0], 0.0f);
    }
  }
}

}  // namespace

namespace {

// Which module reads the later layouts' two coil sensitivities the other
// way round (the inverse from S2): projects 23 and 24 (and 36 from the
// sixth layout) of camera build 0x30 and plant 2 whose block's byte 3 has
// bit 7 clear; every other module takes its inverse from S1.
TEST_F(NvmCalibration, OnlyPlant2Build0x30WideAndTeleModulesSwapTheTwoSensitivities) {
  struct Case {
    int cls;
    uint8_t revision, project, plant, build, flags;
    bool swapped;
  } const cases[] = {
      {4, 6, 23, 2, 0x30, 0x00, true},   {4, 6, 24, 2, 0x30, 0x00, true},  {4, 6, 23, 2, 0x30, 0x80, false},
      {4, 6, 23, 1, 0x30, 0x00, false},  {4, 6, 23, 2, 0x31, 0x00, false}, {4, 6, 36, 2, 0x30, 0x00, false},
      {6, 7, 36, 2, 0x30, 0x00, true},   {6, 7, 26, 2, 0x30, 0x00, false}, {7, 17, 23, 2, 0x30, 0x04, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "V" << c.cls << " project " << int(c.project) << " plant " << int(c.plant)
                                      << " build 0x" << std::hex << int(c.build) << " flags 0x" << int(c.flags));
    CalibrationImage m = Module(c.project, 3);
    m.U8(kBuild + 4, static_cast<uint8_t>(c.plant << 3));
    m.U8(kBuild + 5, c.build);
    Common(m, c.revision);
    m.U8(kCommon + 3, c.flags);
    sApsCalData aps{};
    EXPECT_EQ(Parser(c.cls, m)->GetAPSCalData(&aps), 0u);
    EXPECT_EQ(aps.vcmSensitivityInv, c.swapped ? 4.0f : 2.0f);
    EXPECT_EQ(aps.vcmSensitivity, c.swapped ? 2.0f : 4.0f);
    EXPECT_EQ(aps.vcmSensitivityHP, aps.vcmSensitivity);
  }
}

// The stabilisation interaction sets of the later layouts by project:
// set A to the wide record and set B to the tele one, or the other way,
// or neither for a project the layout does not know; the sixth and later
// layouts send a project-25 module of build 0x31 and project version 14
// the other way. The b0, b1 pair goes to the wide record either way, and
// the tele record's pair is never written.
TEST_F(NvmCalibration, EachLayoutRoutesTheInteractionSetsByProject) {
  enum Route { kAToWide, kBToWide, kNeither };
  struct Case {
    int cls;
    uint8_t revision, project, build, version;
    Route route;
  } const cases[] = {
      {3, 5, 23, 0x30, 14, kAToWide}, {3, 5, 25, 0x31, 14, kAToWide},  {3, 5, 24, 0x30, 14, kBToWide},
      {3, 5, 26, 0x30, 14, kBToWide}, {3, 5, 35, 0x30, 14, kNeither},  {4, 6, 35, 0x30, 14, kAToWide},
      {4, 6, 36, 0x30, 14, kNeither}, {4, 6, 25, 0x31, 14, kAToWide},  {6, 7, 36, 0x30, 14, kBToWide},
      {6, 7, 35, 0x30, 14, kNeither}, {6, 7, 25, 0x31, 14, kBToWide},  {6, 7, 25, 0x31, 15, kAToWide},
      {6, 7, 25, 0x20, 14, kAToWide}, {7, 17, 25, 0x31, 14, kBToWide}, {7, 17, 23, 0x30, 14, kAToWide},
      {7, 17, 40, 0x30, 14, kNeither},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "V" << c.cls << " project " << int(c.project) << " build 0x" << std::hex
                                      << int(c.build) << std::dec << " version " << int(c.version));
    CalibrationImage m = Module(c.project, 3);
    m.U8(kBuild + 3, c.version);
    m.U8(kBuild + 5, c.build);
    Common(m, c.revision);
    m.F24(kCommon + 0xB8, 0.5f);  // b0, b1
    m.F24(kCommon + 0xBB, 0.75f);
    for (size_t k = 0; k < 6; ++k) {
      float const f = static_cast<float>(k);
      m.F24(kCommon + 0xC4 + 3 * k, 10.0f + f);  // set A and its moving set
      m.F24(kCommon + 0xD6 + 3 * k, 20.0f + f);
      m.F24(kCommon + 0xE8 + 3 * k, 30.0f + f);  // set B and its moving set
      m.F24(kCommon + 0xFA + 3 * k, 40.0f + f);
    }
    sApsCalData aps{};
    for (float& v : aps.oisInterWide) v = -1.0f;
    for (float& v : aps.oisInterTele) v = -1.0f;
    EXPECT_EQ(Parser(c.cls, m)->GetAPSCalData(&aps), 0u);
    float const wide = c.route == kAToWide ? 10.0f : 30.0f, tele = c.route == kAToWide ? 30.0f : 10.0f;
    for (size_t k = 0; k < 6; ++k) {
      float const f = static_cast<float>(k);
      EXPECT_EQ(aps.oisInterWide[k], c.route == kNeither ? -1.0f : wide + f) << k;
      EXPECT_EQ(aps.oisInterWide[8 + k], c.route == kNeither ? -1.0f : wide + 10.0f + f) << k;
      EXPECT_EQ(aps.oisInterTele[k], c.route == kNeither ? -1.0f : tele + f) << k;
      EXPECT_EQ(aps.oisInterTele[8 + k], c.route == kNeither ? -1.0f : tele + 10.0f + f) << k;
    }
    EXPECT_EQ(aps.oisInterWide[6], c.route == kNeither ? -1.0f : 0.5f);
    EXPECT_EQ(aps.oisInterWide[7], c.route == kNeither ? -1.0f : 0.75f);
    EXPECT_EQ(aps.oisInterTele[6], -1.0f);
    EXPECT_EQ(aps.oisInterTele[7], -1.0f);
  }
}

}  // namespace
