// The sectioned parser: support by sensor and board, header revisions 1 to
// 4 walking to their section classes, the registry lookups, build
// information and defect sections, the overrides kept in the parser, the
// host's system-configuration block, and sections out of range.
#include "camera/nvm_parser_dual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calibration_image.h"
#include "camera/image_sensor.h"
#include "camera/nvm_parser_fixed.h"
#include "camera/nvm_section_classes.h"
#include "nvm_test_support.h"
#include "yomble/iop_channel.h"

namespace {

using fixtures::CalibrationImage;

class NvmSectioned : public nvm::testing::NvmTest {
 protected:
  void SetUp() override {
    NvmTest::SetUp();
    CNVMParserDualCamera::BoardIdSet(164);
  }
  std::unique_ptr<CNVMParserDualCamera> Parse(CalibrationImage const& m, uint32_t sensor = 0x337,
                                              size_t length = 0) {
    return std::unique_ptr<CNVMParserDualCamera>(static_cast<CNVMParserDualCamera*>(CNVMParserDualCamera::IsSupported(
        "RearSensorNVMV2", nullptr, m.bytes.data(), length ? length : m.bytes.size(), sensor)));
  }
  static std::string NameOf(CNVMParserDualCamera const& p, eNvmSectionKind kind) {
    CNVMParserSectionBase* s = p.SectionParser(kind);
    return s ? s->Name() : "";
  }
};

// A revision-2 memory with only build information (format 2 version 2).
CalibrationImage BuildOnly(uint8_t revision = 2) {
  CalibrationImage m;
  m.Sectioned(revision);
  m.U16(6, 0x40);
  m.BuildInfoH2(0x40, 2, 0x2C, 16, 11, 0x30, 0x61, 0xA123);
  return m;
}

// A parser of the interface that keeps no data of its own: every getter
// the interface's default.
class BareParser : public CNVMParserBase {
 public:
  BareParser() : CNVMParserBase("Bare", nullptr, nullptr, 0) {}
  uint32_t GetD50HermitDefecList(uint8_t*) override { return 0; }
  uint32_t GetDarkHermitDefecList(uint8_t*) override { return 0; }
  uint32_t ParseNVMData(void const*) override { return 0; }
  uint32_t ParseSyscfgData(void const*) override { return 0; }
  uint32_t ParseFdrData(void const*) override { return 0; }
};

// The shading answer is a grid's check, not a "no such data" status: a
// parser without a grid answers 0 and copies nothing (its revision getter
// keeps the status 1 for none).
TEST_F(NvmSectioned, AParserWithoutAShadingGridAnswersNoGrid) {
  BareParser p;
  std::vector<uint8_t> out(nvm::kLscTableMax, 0xEE);
  EXPECT_EQ(p.GetLSC(out.data()), 0u);
  EXPECT_EQ(p.GetLSC(nullptr), 0u);
  EXPECT_EQ(out.front(), 0xEE);
  EXPECT_EQ(out.back(), 0xEE);
  uint8_t revision = 7;
  EXPECT_EQ(p.GetLSCRevision(&revision), 1u);
  EXPECT_EQ(revision, 7);
}

TEST_F(NvmSectioned, SupportBySensorAndBoardAndTheEditedName) {
  struct Case {
    uint32_t sensor, board;
    bool supported;
  } const cases[] = {{0x337, 1, true},   {0x403, 1, true},   {0x505, 1, true},  {0x353, 164, true},
                     {0x353, 165, false}, {0x356, 195, true}, {0x372, 100, false}, {0x343, 164, false}};
  for (Case const& c : cases) {
    CNVMParserDualCamera::BoardIdSet(c.board);
    EXPECT_EQ(CNVMParserDualCamera::SensorSupported(c.sensor, c.board), c.supported) << std::hex << c.sensor;
  }
  CNVMParserDualCamera::BoardIdSet(165);
  EXPECT_EQ(Parse(BuildOnly(), 0x353), nullptr);
  CNVMParserDualCamera::BoardIdSet(164);
  auto p = Parse(BuildOnly(), 0x353);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->Name(), "RearNVM");
  EXPECT_NE(Printed().find("IsSupported() sensorID = 0353"), std::string::npos);
  EXPECT_NE(Printed().find("supported = 1 pNVMParserV2 = "), std::string::npos);
}

TEST_F(NvmSectioned, ARevisionTwoHeaderWithOnlyBuildInformation) {
  CalibrationImage m = BuildOnly();
  std::vector<uint8_t> const before = m.bytes;
  auto p = Parse(m);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(NameOf(*p, kNvmBuildInfo), "RearNVMBldInfo_H2V2");
  EXPECT_NE(Printed().find("BldInfo Revision 0x02"), std::string::npos);
  EXPECT_NE(Printed().find("received build info revision 2 project id 44"), std::string::npos);
  EXPECT_EQ(p->GetBuildInfoCameraProject(), 0x2Cu);
  EXPECT_EQ(p->GetBuildInfoIntegratorPlantCode(), 11u);
  EXPECT_EQ(p->GetBuildInfoLens(), 0xAu);  // part word 0xA123
  sCImageSensorModuleInfo info{};
  EXPECT_EQ(p->UpdateModuleBuildInfo(&info), 0u);
  EXPECT_EQ(info.integrator, 11);
  EXPECT_EQ(info.lens, 0xA);
  // Every other getter keeps its default.
  uint16_t v[4] = {};
  EXPECT_EQ(p->GetABSColorCal(&v[0], &v[1], &v[2], &v[3]), 1u);
  EXPECT_EQ(p->GetAFLimits(&v[0], &v[1]), 1u);
  uint8_t lsc[1400];
  EXPECT_EQ(p->GetLSC(lsc), 0u);  // no shading section: no grid (its answer is the grid's check)
  sDistortionCalData d{};
  EXPECT_EQ(p->GetDistortionCalData(&d), 1u);
  sExtBaseCalData e{};
  EXPECT_EQ(p->GetExtBaseCalData(&e), 1u);
  sApsCalData aps{};
  EXPECT_EQ(p->GetAPSCalData(&aps, kApsSourceSecond), 1u);  // source 1 never finds a calibration
  EXPECT_EQ(p->GetAPSCalData(&aps, static_cast<eLensApsCalibrationSource>(3)), 1u);
  EXPECT_NE(Printed().find("Unhandled source: 3"), std::string::npos);
  sOisCalData ois{};
  EXPECT_EQ(p->GetOISCalData(&ois), 0u);
  uint32_t version = 7, crc = 7;
  uCIspFPDCCoeff coefficients;
  EXPECT_EQ(p->GetFPDCCoeffs(&version, &coefficients, &crc), 0u);
  EXPECT_EQ(version | crc, 0u);
  EXPECT_EQ(p->GetD50HermitDefectCount(), 0u);
  EXPECT_EQ(m.bytes, before);
  // The debug entry: no extrinsic data; the distortion title and tables
  // of an empty record; raw maps only with the confirmation value.
  yomble::testing::Clear();
  EXPECT_EQ(p->SpecialFn(0, 0, 0, 0), 0u);
  EXPECT_NE(Printed().find("No extrinsic calibration data."), std::string::npos);
  yomble::testing::Clear();
  p->SpecialFn(0, 1, 0, 0);
  EXPECT_NE(Printed().find("Orvist V1 - Wide Distortion Calibrateion Data:"), std::string::npos);  // project 44
  EXPECT_NE(Printed().find("wide_chart2000_mag_oc_x = 0.0000000000000000"), std::string::npos);
  EXPECT_EQ(Printed().find("unsigned char Chart400"), std::string::npos);
  yomble::testing::Clear();
  p->SpecialFn(0, 1, CNVMParserV1::kDebugConfirm, 0);
  EXPECT_NE(Printed().find("unsigned char DistCalDataWide[1664] = {"), std::string::npos);
  yomble::testing::Clear();
  p->SpecialFn(1, 1, CNVMParserV1::kDebugConfirm, 0);
  EXPECT_EQ(Printed(), "");
  // A second parse creates nothing new.
  yomble::testing::Clear();
  p->ParseNVMData(m.bytes.data());
  EXPECT_NE(Printed().find("pNVMParserBuildInfo calss already created"), std::string::npos);
}

// The debug dump names a wide or a tele module by its camera project, in
// the title and in every field name, and prints the calibration posture
// only for two projects.
// Each header field at its offset, with its version rule and its
// revision's list: a section at 0x400 whose first byte is `first`.
TEST_F(NvmSectioned, HeaderFieldsByOffsetVersionRuleAndList) {
  struct Case {
    uint8_t revision;
    size_t field;
    uint8_t first;
    eNvmSectionKind kind;
    char const* name;  // "" for none
  } const cases[] = {
      {2, 34, 1, kNvmMultiDPCTagging, "RearNVMMultiDPCTag_H2V1"},
      {4, 29, 2, kNvmAPSComCal, "RearNVMAFCal"},
      {4, 31, 1, kNvmDistCal, "RearNVMDistCal"},
      {2, 14, 0x85, kNvmDorvaneCal, "RearNVMVuskCal_H2V5"},  // bit 7: the quad set, not the version
      {2, 14, 0x45, kNvmDorvaneCal, ""},                     // bit 6 belongs to the version
      {3, 24, 18, kNvmAPSComCal, "RearNVMAPSCal_H2V18"},
      {3, 24, 19, kNvmAPSComCal, ""},  // the third revision's list ends before version 19
      {2, 24, 19, kNvmAPSComCal, "RearNVMAPSCal_H2V19"},
      {3, 14, 16, kNvmDorvaneCal, "RearNVMVuskCal_H2V16"},
      {3, 14, 10, kNvmDorvaneCal, ""},  // nor does it hold versions 10 and 17
      {2, 14, 10, kNvmDorvaneCal, "RearNVMVuskCal_H2V10"},
  };
  for (Case const& c : cases) {
    CalibrationImage m;
    m.Sectioned(c.revision, 0xFFFF, 2);
    m.U16(c.field, 0x400);
    m.U8(0x400, c.first);
    auto p = Parse(m);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(NameOf(*p, c.kind), c.name) << "revision " << int(c.revision) << " field " << c.field << " first "
                                          << int(c.first);
  }
}

// The pointer fields: the focus-pixel tables two bytes past their offset
// from the second revision on, at it in the first; the crosstalk map's
// offset answered from a first-revision header only.
TEST_F(NvmSectioned, FocusPixelTablesAndTheCrosstalkOffset) {
  CalibrationImage r1;
  r1.Sectioned(1);
  r1.U16(18, 0x300);
  r1.U16(20, 0x340);
  auto p1 = Parse(r1);
  EXPECT_EQ(p1->GetFocusPixelGainMap(), r1.bytes.data() + 0x300);
  EXPECT_EQ(p1->GetFocusPixelXtalk(), r1.bytes.data() + 0x340);
  EXPECT_EQ(p1->GetFocusPixelXtalkAddress(), 0x340u);
  CalibrationImage r2;
  r2.Sectioned(2);
  r2.U16(30, 0x300);
  r2.U16(32, 0x340);
  r2.U16(20, 0x123);  // another field in this revision
  auto p2 = Parse(r2);
  EXPECT_EQ(p2->GetFocusPixelGainMap(), r2.bytes.data() + 0x302);
  EXPECT_EQ(p2->GetFocusPixelXtalk(), r2.bytes.data() + 0x342);
  EXPECT_EQ(p2->GetFocusPixelXtalkAddress(), 0u);
  CalibrationImage r4;
  r4.Sectioned(4);
  r4.U16(43, 0x300);
  r4.U16(45, 0x340);
  auto p4 = Parse(r4);
  EXPECT_EQ(p4->GetFocusPixelGainMap(), r4.bytes.data() + 0x302);
  EXPECT_EQ(p4->GetFocusPixelXtalk(), r4.bytes.data() + 0x342);
}

// The module rules of the sectioned walk: the fourth revision's sensor
// calibration field at 49, and no stabilisation re-calibration parser on
// project 40 (the section is still recorded).
TEST_F(NvmSectioned, SensorCalibrationFieldAndTheProjectWithoutReCalibration) {
  CalibrationImage r4;
  r4.Sectioned(4);
  r4.U16(9, 0x40);
  r4.BuildInfoH2(0x40, 2, 0x2C, 16, 11, 0x30, 0x72);
  r4.U16(49, 0x0C10);
  auto p4 = Parse(r4);
  EXPECT_EQ(p4->SensorCalAddressGet(), 0x0CC0);
  for (uint16_t project : {40, 44}) {
    CalibrationImage m;
    m.Sectioned(2);
    m.U16(6, 0x40);
    m.BuildInfoH2(0x40, 2, project, 16, 11, 0x30, 0x61);
    m.U16(16, 0x400);
    m.U8(0x400, 0x40);  // version nibble 4
    auto p = Parse(m);
    EXPECT_EQ(NameOf(*p, kNvmDorvaneReCal), project == 40 ? "" : "RearNVMVuskReCal_H2V4") << project;
  }
}

// The third distortion generation behind a first-revision dual header is
// titled by its record version.
TEST_F(NvmSectioned, TheThirdDistortionGenerationIsTitledByItsVersion) {
  CalibrationImage m;
  m.Sectioned(1);
  m.DualHeader(0x200, {1, 0, 0, 0, 0, 0, 0x400});
  m.DistortionV5(0x400, {});
  auto p = Parse(m);
  ASSERT_NE(p->SectionParser(kNvmDistCal), nullptr);
  sDistortionCalData d{};
  ASSERT_EQ(p->GetDistortionCalData(&d), 0u);
  EXPECT_EQ(d.version, 0xC305u);
  yomble::testing::Clear();
  p->SpecialFn(0, 1, 0, 0);
  EXPECT_NE(Printed().find("Orvist V3 - Tele Distortion Calibrateion Data:"), std::string::npos) << Printed();
}

TEST_F(NvmSectioned, TheDistortionDumpNamesTheSideByProject) {
  struct Case {
    uint16_t project;
    bool wide, posture;
  } const cases[] = {{13, true, false}, {23, true, false}, {25, true, false}, {35, true, false},
                     {44, true, false}, {49, true, false}, {57, true, false}, {88, true, false},
                     {24, false, false}, {36, false, false}, {89, false, false}, {60, false, true},
                     {63, false, true}, {62, false, false}};
  for (Case const& c : cases) {
    CalibrationImage m;
    m.Sectioned(2);
    m.U16(6, 0x40);
    m.BuildInfoH2(0x40, 2, c.project, 16, 11, 0x30, 0x61);
    auto p = Parse(m);
    ASSERT_NE(p, nullptr);
    yomble::testing::Clear();
    p->SpecialFn(0, 1, CNVMParserV1::kDebugConfirm, 0);
    std::string const out = Printed();
    SCOPED_TRACE(c.project);
    std::string const side = c.wide ? "Wide" : "Tele";
    EXPECT_NE(out.find("Orvist V1 - " + side + " Distortion Calibrateion Data:"), std::string::npos);
    EXPECT_NE(out.find(c.wide ? "wide_chart400_" : "tele_chart400_"), std::string::npos);
    EXPECT_EQ(out.find(c.wide ? "tele_" : "wide_"), std::string::npos);
    EXPECT_NE(out.find("unsigned char DistCalData" + side + "[1664]"), std::string::npos);
    EXPECT_EQ(out.find("dual_info_CalibrationPosture = 0x00") != std::string::npos, c.posture);
    yomble::testing::Clear();
    p->SpecialFn(0, 0, CNVMParserV1::kDebugConfirm, 0);
    EXPECT_NE(Printed().find("unsigned char ExtrinsicCalData" + side + "[296]"), std::string::npos);
  }
}

TEST_F(NvmSectioned, HeaderRevisionsWalkToTheirSectionClasses) {
  // Revision 1: build information format 1 version 2, FPDC version 1 and a
  // dual header with its dual build information.
  CalibrationImage r1;
  r1.Sectioned(1);
  r1.U16(6, 0x40);
  CalibrationImage::Build b;
  b.revision = 2;
  r1.BuildInfo(0x40, b);
  r1.U16(28, 0x100);
  r1.FPDCBlock(0x100, 0x3F800000);
  r1.U16(26, 0x200);
  r1.U8(0x200, 1);
  r1.U16(0x202, 0x220);
  r1.U8(0x220, 1);
  r1.U8(0x220 + 8, 0x5A);
  auto p1 = Parse(r1);
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(NameOf(*p1, kNvmBuildInfo), "RearNVMBldInfoV2");
  EXPECT_EQ(NameOf(*p1, kNvmFPDC), "RearNVMFPDCInfoV1");
  EXPECT_EQ(NameOf(*p1, kNvmDualBuildInfo), "RearNVMDualBldV1");
  EXPECT_TRUE(p1->HeaderRecorded(1));
  EXPECT_EQ(p1->GetBuildInfoCameraProject(), 24u);
  EXPECT_NE(Printed().find("pDualHeader->Revision 0x01"), std::string::npos);

  // Revision 3: the FPDC of format 3 named "V1", the sensor-calibration
  // address rewrite kept in the parser.
  CalibrationImage r3 = BuildOnly(3);
  r3.U8(0x40, 1);  // the third revision lists build information version 1 only
  r3.U16(44, 0x100);
  r3.FPDCBlock(0x100, 0x40000000);
  r3.U16(40, 0x0C10);
  std::vector<uint8_t> const before = r3.bytes;
  auto p3 = Parse(r3);
  ASSERT_NE(p3, nullptr);
  EXPECT_EQ(NameOf(*p3, kNvmBuildInfo), "RearNVMBldInfo_H2V1");
  EXPECT_EQ(NameOf(*p3, kNvmFPDC), "RearNVMFPDCInfoV1");
  EXPECT_EQ(p3->SensorCalAddressGet(), 0x0CC0);
  EXPECT_NE(Printed().find("Overwrite SENSOR CAL address from 0x0C10 to 0x0CC0"), std::string::npos);
  EXPECT_EQ(r3.bytes, before);
  EXPECT_EQ(r3.bytes[40], 0x10);

  // Revision 4: module key 0xFFFF, format 2; FPDC format 2 version 1 finds
  // the third-format class, named by its tag alone.
  CalibrationImage r4;
  r4.Sectioned(4, 0xFFFF, 2);
  r4.U16(9, 0x40);
  r4.BuildInfoH2(0x40, 1, 60, 3, 4, 0x20, 1);
  r4.U16(41, 0x100);
  r4.FPDCBlock(0x100, 0x3F000000);
  r4.U16(35, 0x200);
  r4.U8(0x200, 1);
  auto p4 = Parse(r4);
  ASSERT_NE(p4, nullptr);
  EXPECT_EQ(NameOf(*p4, kNvmBuildInfo), "RearNVMBldInfo");
  EXPECT_EQ(NameOf(*p4, kNvmFPDC), "RearNVMFPDCInfo");
  EXPECT_EQ(NameOf(*p4, kNvmMultiDPCTagging), "RearNVMMultiDPCTag");
  EXPECT_NE(Printed().find("FPDCInfo module 0xffff:2 rev 0x1"), std::string::npos);
  EXPECT_EQ(p4->GetBuildInfoCameraProject(), 60u);

  // Revision outside 1 to 4: nothing parsed.
  CalibrationImage r9 = BuildOnly(9);
  yomble::testing::Clear();
  auto p9 = Parse(r9);
  ASSERT_NE(p9, nullptr);
  EXPECT_NE(Printed().find("NVM header revision invalid"), std::string::npos);
  EXPECT_EQ(p9->SectionParser(kNvmBuildInfo), nullptr);
}

TEST_F(NvmSectioned, RegistryLookupsByKeyFormatAndVersion) {
  CalibrationImage m;
  m.FPDCBlock(0, 0x11111111);
  nvm::Image const section(m.bytes.data(), 64);
  CNVMParserDualCamera parent("RearNVM", nullptr, m.bytes.data(), m.bytes.size());
  struct Case {
    eNvmSectionKind kind;
    uint16_t key;
    uint8_t format, version;
    bool found;
  } const cases[] = {
      {kNvmFPDC, 0xFFFF, 2, 1, true},       {kNvmFPDC, 0xFFFF, 1, 1, true},  {kNvmFPDC, 0xFFFF, 3, 1, false},
      {kNvmFPDC, 0x0123, 2, 1, false},      {kNvmBuildInfo, 0xFFFF, 2, 2, true}, {kNvmBuildInfo, 0xFFFF, 1, 1, false},
      {kNvmMultiDPCTagging, 0xFFFF, 2, 1, true}, {kNvmOisZCal, 0xFFFF, 1, 1, false},
  };
  for (Case const& c : cases) {
    std::unique_ptr<CNVMParserSectionBase> s(
        LookupSectionParser(&parent, "Tag", c.key, c.format, c.version, NvmSectionList(c.kind, 4), section));
    EXPECT_EQ(s != nullptr, c.found) << c.kind << " " << c.key << " " << int(c.format) << " " << int(c.version);
  }
  EXPECT_NE(Printed().find("Tag: Parser list empty 0"), std::string::npos);
  EXPECT_NE(Printed().find("Tag: Could not find a matching parser"), std::string::npos);
  EXPECT_EQ(FormatCharacter(12), 'C');
  EXPECT_EQ(FormatCharacter(0), '-');
  EXPECT_EQ(FormatCharacter(3), '3');
}

// The dual and multi-camera build information: each layout's posture byte
// into the distortion record, read from a section whose byte k holds k.
TEST_F(NvmSectioned, EachMultiCameraLayoutTakesItsPostureByte) {
  std::vector<uint8_t> bytes(64);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k);
  nvm::Image const section(bytes.data(), bytes.size());
  CalibrationImage m;
  CNVMParserDualCamera parent("RearNVM", nullptr, m.bytes.data(), m.bytes.size());
  struct Case {
    uint8_t format, version, posture;
  } const cases[] = {{1, 1, 25}, {2, 1, 37}, {2, 2, 26}, {2, 3, 48}, {2, 4, 15}};
  for (Case const& c : cases) {
    std::unique_ptr<CNVMParserSectionBase> s(LookupSectionParser(&parent, "MultiBld", 0xFFFF, c.format, c.version,
                                                                 NvmSectionList(kNvmDualBuildInfo, 4), section));
    ASSERT_NE(s, nullptr) << int(c.format) << " " << int(c.version);
    sDistortionCalData d{};
    EXPECT_EQ(static_cast<CNVMParserDualBuildInfoBase*>(s.get())->ParseDistCalData(&d), 0u);
    EXPECT_EQ(+d.dual_info_CalibrationPosture, c.posture) << int(c.format) << " " << int(c.version);
  }
}

TEST_F(NvmSectioned, TheFirstFormatsBuildInformationTakesEachCodeFromItsByte) {
  // Byte k holds 0x10 + k, so a getter reading a neighbouring byte answers
  // another value.
  CalibrationImage m;
  for (size_t k = 0; k < CNVMParserBuildInfoV2::kSize; ++k) m.U8(k, static_cast<uint8_t>(0x10 + k));
  nvm::Image const v2(m.bytes.data(), CNVMParserBuildInfoV2::kSize);
  std::unique_ptr<CNVMParserSectionBase> b(CNVMParserBuildInfoV2::Create("BldInfoV2", nullptr, v2));
  ASSERT_NE(b, nullptr);
  auto* build = static_cast<CNVMParserBuildInfoBase*>(b.get());
  EXPECT_EQ(build->GetBuildInfoCameraProject(), 0x12u);
  EXPECT_EQ(build->GetBuildInfoProjectVersion(), 0x13u);
  EXPECT_EQ(build->GetBuildInfoIntegratorPlantCode(), 0x14u >> 3);
  EXPECT_EQ(build->GetBuildInfoCameraBuild(), 0x15u);
  EXPECT_EQ(build->GetBuildInfoConfigNumber(), 0x16u);
  EXPECT_EQ(build->GetBuildInfoPPPYWW(), 0x1718191Au);
  EXPECT_EQ(build->GetBuildInfoDSSSS(), 0x1B1C1Du);
  EXPECT_EQ(build->GetBuildInfoEEEERX(), 0x1E1F2021u);
  EXPECT_EQ(build->GetBuildInfoIRCF(), 0x22u);
  EXPECT_EQ(build->GetBuildInfoSensor(), 0x24u);
  EXPECT_EQ(build->GetBuildInfoActuator(), 0x25u >> 5);
  EXPECT_EQ(build->GetBuildInfoLens(), 0x26u >> 5);
  EXPECT_EQ(build->GetBuildInfoDriver(), 0x27u);
  EXPECT_EQ(build->GetBuildInfoDorvaneSensor(), 0x28u);
  EXPECT_EQ(build->GetBuildInfoAPS(), 0x29u);
  EXPECT_EQ(build->GetBuildInfoFlex(), 0x2Au);
  EXPECT_EQ(build->GetBuildInfoStiffener(), 0x2Bu);
}

// The second format's build information: the project a little-endian
// word, the serial fields big-endian, each part code the top four bits of
// its little-endian word; its print-out, and the dual and multi classes'
// announcements and print-outs with their configuration bytes.
TEST_F(NvmSectioned, TheSecondFormatsBuildInformationTakesEachCodeFromItsWord) {
  CalibrationImage m;
  for (size_t k = 0; k < 19; ++k) m.U8(k, static_cast<uint8_t>(0x10 + k));
  // Part word k (at 19 + 2k) holds code k + 1 over a low byte of 0xE3.
  for (size_t k = 0; k < 10; ++k) m.U16(19 + 2 * k, static_cast<uint16_t>((k + 1) << 12 | 0x0AE3));
  nvm::Image const h2(m.bytes.data(), CNVMParserBuildInfo_H2V1::kSize);
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "H2V2" : "H2V1");
    std::unique_ptr<CNVMParserSectionBase> b(second ? CNVMParserBuildInfo_H2V2::Create("BldInfo", nullptr, h2)
                                                    : CNVMParserBuildInfo_H2V1::Create("BldInfo", nullptr, h2));
    ASSERT_NE(b, nullptr);
    EXPECT_NE(Printed().find(std::string(second ? "CNVMParserBuildInfo_H2V2" : "CNVMParserBuildInfo_H2V1") +
                             " pBuildInfo = "),
              std::string::npos);
    EXPECT_NE(Printed().find(" version = 0x10\n"), std::string::npos);
    auto* build = static_cast<CNVMParserBuildInfoBase*>(b.get());
    EXPECT_EQ(build->GetBuildInfoCameraProject(), 0x1312u);
    EXPECT_EQ(build->GetBuildInfoProjectVersion(), 0x14u);
    EXPECT_EQ(build->GetBuildInfoIntegratorPlantCode(), 0x15u >> 3);
    EXPECT_EQ(build->GetBuildInfoCameraBuild(), 0x16u);
    EXPECT_EQ(build->GetBuildInfoConfigNumber(), 0x17u);
    EXPECT_EQ(build->GetBuildInfoPPPYWW(), 0x18191A1Bu);
    EXPECT_EQ(build->GetBuildInfoDSSSS(), 0x1C1D1Eu);
    EXPECT_EQ(build->GetBuildInfoEEEERX(), 0x1F202122u);
    uint32_t const codes[10] = {build->GetBuildInfoIRCF(),   build->GetBuildInfoSubstrate(),
                                build->GetBuildInfoSensor(), build->GetBuildInfoActuator(),
                                build->GetBuildInfoLens(),   build->GetBuildInfoDriver(),
                                build->GetBuildInfoDorvaneSensor(), build->GetBuildInfoAPS(),
                                build->GetBuildInfoFlex(),   build->GetBuildInfoStiffener()};
    for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(codes[k], k + 1) << k;
    yomble::testing::Clear();
    b->Info();
    std::string const out = Printed();
    EXPECT_NE(out.find(" /  16\n"
                       "    Camera Project                         0x1312\n"
                       "    Camera Version                         0x14\n"
                       "    Camera Build                           0x16\n"
                       "    Camera Config                          0x17\n"
                       "    Dorvane Sensor                          0x07\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.compare(0, 23, "\n  pBuildInfo          "), 0) << out;
  }
  // The first format's print-out takes the stabilisation byte at 24.
  CalibrationImage first;
  for (size_t k = 0; k < CNVMParserBuildInfoV2::kSize; ++k) first.U8(k, static_cast<uint8_t>(0x10 + k));
  first.U8(24, 0xA0);
  first.U8(6, 0x06);  // a config number below 0x10 keeps its two digits
  nvm::Image const v2(first.bytes.data(), CNVMParserBuildInfoV2::kSize);
  yomble::testing::Clear();
  std::unique_ptr<CNVMParserSectionBase> b(CNVMParserBuildInfoV2::Create("BldInfoV2", nullptr, v2));
  ASSERT_NE(b, nullptr);
  EXPECT_NE(Printed().find("CNVMParserBuildInfoV2 pBuildInfo = "), std::string::npos);
  yomble::testing::Clear();
  b->Info();
  EXPECT_NE(Printed().find(" /  16\n"
                           "    Camera Project                         0x12\n"
                           "    Camera Version                         0x13\n"
                           "    Camera Build                           0x15\n"
                           "    Camera Config                          0x06\n"
                           "    Dorvane Sensor                          0x05\n"),
            std::string::npos)
      << Printed();
  // The dual and multi classes print their configuration byte (byte k of
  // the section holds k).
  std::vector<uint8_t> bytes(64);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k);
  nvm::Image const section(bytes.data(), bytes.size());
  CalibrationImage image;
  CNVMParserDualCamera parent("RearNVM", nullptr, image.bytes.data(), image.bytes.size());
  struct Case {
    uint8_t format, version;
    char const *created, *info;
  } const cases[] = {
      {1, 1, "CNVMParserDualBuildInfoV1 pDualBuildInfo = ",
       "\n  pDualBuildInfo      %/   0\n    Dual Camera Config                          0x08\n"},
      {2, 1, "CNVMParserMultiBuildInfo_H2V1 pMultiBuildInfo = ",
       "\n  pMultiBuildInfo      %/   0\n    Multi Camera Config                          0x09\n"},
      {2, 4, "CNVMParserMultiBuildInfo_H2V4 pMultiBuildInfo = ",
       "\n  pMultiBuildInfo      %/   0\n    Multi Camera Config                          0x09\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.created);
    yomble::testing::Clear();
    std::unique_ptr<CNVMParserSectionBase> s(LookupSectionParser(&parent, "MultiBld", 0xFFFF, c.format, c.version,
                                                                 NvmSectionList(kNvmDualBuildInfo, 4), section));
    ASSERT_NE(s, nullptr);
    EXPECT_NE(Printed().find(c.created), std::string::npos) << Printed();
    EXPECT_NE(Printed().find(" version = 0x0\n"), std::string::npos) << Printed();
    yomble::testing::Clear();
    s->Info();
    // The section pointer stands where the pattern has its '%'.
    std::string const info = c.info, out = Printed();
    size_t const cut = info.find('%');
    EXPECT_EQ(out.compare(0, cut, info, 0, cut), 0) << out;
    EXPECT_TRUE(out.size() >= info.size() - cut - 1 &&
                out.compare(out.size() - (info.size() - cut - 1), std::string::npos, info, cut + 1) == 0)
        << out;
  }
}

TEST_F(NvmSectioned, BuildInformationAndDefectSections) {
  CalibrationImage m;
  m.U8(0, 2);
  m.U8(4, 0x5F);   // plant 11
  m.U8(18, 0x33);  // IR-cut filter, also the substrate
  nvm::Image const v2(m.bytes.data(), 64);
  std::unique_ptr<CNVMParserSectionBase> b(CNVMParserBuildInfoV2::Create("BldInfoV2", nullptr, v2));
  auto* build = static_cast<CNVMParserBuildInfoBase*>(b.get());
  EXPECT_EQ(build->GetBuildInfoIntegratorPlantCode(), 11u);
  EXPECT_EQ(build->GetBuildInfoSubstrate(), 0x33u);

  // FPDC: a wrong check code gives flag 0 and all fourteen words; a null
  // version pointer gives 1 with the rest filled.
  CalibrationImage f;
  f.FPDCBlock(0, 0x01020304, false);
  std::unique_ptr<CNVMParserSectionBase> s(
      CNVMParserFPDCV1::Create("FPDC", nullptr, nvm::Image(f.bytes.data(), 58)));
  auto* fpdc = static_cast<CNVMParserFPDCBase*>(s.get());
  uint32_t version = 0, crc = 9;
  uCIspFPDCCoeff c{};
  EXPECT_EQ(fpdc->GetCoeffs(&version, &c, &crc), 0u);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(c.word[13], 0x01020304u + 13 * 0x01010101u);
  crc = 9;
  EXPECT_EQ(fpdc->GetCoeffs(nullptr, &c, &crc), 1u);
  EXPECT_EQ(crc, 0u);
  f.FPDCBlock(0, 0x01020304, true);
  EXPECT_EQ(fpdc->GetCoeffs(&version, &c, &crc), 0u);
  EXPECT_EQ(crc, 1u);
  // 57 bytes are too few.
  EXPECT_EQ(CNVMParserFPDCV1::Create("FPDC", nullptr, nvm::Image(f.bytes.data(), 57)), nullptr);

  // Defect tagging with counts 0 still copies both 19-byte lists.
  CalibrationImage t;
  t.U8(0, 1);
  for (size_t k = 0; k < 19; ++k) t.U8(5 + k, static_cast<uint8_t>(k + 1)), t.U8(27 + k, static_cast<uint8_t>(100 + k));
  std::unique_ptr<CNVMParserSectionBase> d(
      CNVMParserMultiDPCTagging_H2V1::Create("Tag", nullptr, nvm::Image(t.bytes.data(), 46)));
  auto* tag = static_cast<CNVMParserMultiDPCTaggingBase*>(d.get());
  uint8_t d50[19] = {}, dark[19] = {};
  EXPECT_EQ(tag->GetD50HermitDefectCount(), 0u);
  EXPECT_EQ(tag->GetDarkHermitDefectCount(), 0u);
  EXPECT_EQ(tag->GetD50HermitDefecList(d50), d50);
  tag->GetDarkHermitDefecList(dark);
  EXPECT_EQ(d50[18], 19);
  EXPECT_EQ(dark[0], 100);
  // The counts at bytes 4 and 26, their neighbours set apart.
  t.U8(3, 9), t.U8(4, 3), t.U8(25, 8), t.U8(26, 2);
  std::unique_ptr<CNVMParserSectionBase> counted(
      CNVMParserMultiDPCTagging_H2V1::Create("Tag", nullptr, nvm::Image(t.bytes.data(), 46)));
  auto* withCounts = static_cast<CNVMParserMultiDPCTaggingBase*>(counted.get());
  EXPECT_EQ(withCounts->GetD50HermitDefectCount(), 3u);
  EXPECT_EQ(withCounts->GetDarkHermitDefectCount(), 2u);
}

TEST_F(NvmSectioned, OverridesOfTwoModuleFamiliesStayInTheParser) {
  // Revision 2, project 40, version 16, build 0x4x, plant 2, no distortion
  // offset: the distortion section is taken from 0x0826.
  CalibrationImage m;
  m.Sectioned(2);
  m.U16(6, 0x40);
  m.BuildInfoH2(0x40, 2, 40, 16, 2, 0x43, 1);
  std::vector<uint8_t> const before = m.bytes;
  auto p = Parse(m);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->DistortionOffsetOverride(), 0x0826);
  EXPECT_NE(Printed().find("Overriding header_Address_DISTORTION to 0x0826"), std::string::npos);
  EXPECT_EQ(m.bytes, before);
  EXPECT_EQ(m.bytes[26] | m.bytes[27], 0);
}

TEST_F(NvmSectioned, SectionsPastTheBlockAreRefused) {
  struct Case {
    uint16_t offset;
    size_t length;
  } const cases[] = {{0xFFF0, 4096}, {4090, 4096}, {0x40, 0x50}};
  for (Case const& c : cases) {
    CalibrationImage m;
    m.Sectioned(2);
    m.U16(6, c.offset);
    if (c.offset + 39u <= m.bytes.size()) m.BuildInfoH2(c.offset, 2, 1, 1, 1, 1, 1);
    if (c.offset < m.bytes.size()) m.U8(c.offset, 2);  // a version the list holds
    yomble::testing::Clear();
    auto p = Parse(m, 0x337, c.length);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->SectionParser(kNvmBuildInfo), nullptr) << c.offset;
    EXPECT_NE(Printed().find("out of range"), std::string::npos) << c.offset;
    EXPECT_EQ(p->GetBuildInfoCameraProject(), 0u);
  }
}

TEST_F(NvmSectioned, TheHostsSystemConfigurationBlockIsCheckedAndCopied) {
  CalibrationImage m = BuildOnly(4);
  m.Sectioned(4);
  m.U16(9, 0x40);
  m.BuildInfoH2(0x40, 1, 60, 3, 4, 0x20, 1);
  auto p = Parse(m);
  ASSERT_NE(p, nullptr);
  // The window shared with the host: 8 KiB of this test's memory.
  std::vector<uint8_t> window(8192);
  uint64_t const host = reinterpret_cast<uintptr_t>(window.data());
  IOProcessorWindowSet(host, window.size());
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(window.data() + at, &v, 4); };
  size_t const at = 0x100;
  // A revision-4 payload whose build information replaces the memory's.
  put32(at + 32, 0x80);
  uint8_t* payload = window.data() + at + 36;
  payload[0] = 0xFE, payload[2] = 4, payload[4] = 0xFF, payload[5] = 0xFF, payload[6] = 2;
  payload[9] = 0x40;
  payload[0x40] = 2;
  payload[0x42] = 77;

  struct Case {
    uint64_t address;
    uint32_t size;
  } const refused[] = {{host - 4, 0x80}, {host + 8192, 0x80}, {host + 8170, 0x80}, {host + at, 51},
                       {host + at, 64 * 1024 + 1}, {host + 8000, 0x100}, {0, 0x80}};
  for (Case const& c : refused) {
    if (c.address >= host && c.address + 36 <= host + window.size())
      put32(static_cast<size_t>(c.address - host) + 32, c.size);
    put32(at + 32, c.size);
    yomble::testing::Clear();
    EXPECT_EQ(p->SyscfgLoad(c.address), 1u) << std::hex << c.address;
    EXPECT_NE(Printed().find("refused"), std::string::npos);
  }
  EXPECT_EQ(p->GetBuildInfoCameraProject(), 60u);
  EXPECT_EQ(p->SyscfgFromBootArg(), 1u);  // no boot arguments here

  put32(at + 32, 0x80);
  yomble::testing::Clear();
  ASSERT_EQ(p->SyscfgLoad(host + at), 0u);
  EXPECT_NE(Printed().find("Parse syscfg data"), std::string::npos);
  EXPECT_NE(Printed().find("pNVMParserBuildInfo override existing instance"), std::string::npos);
  EXPECT_EQ(p->GetBuildInfoCameraProject(), 77u);
  // The payload was copied: the host changing its block changes nothing.
  payload[0x42] = 5;
  EXPECT_EQ(p->GetBuildInfoCameraProject(), 77u);
  // One block only.
  EXPECT_EQ(p->SyscfgLoad(host + at), 1u);
  IOProcessorWindowSet(0, 0);
  // A block of unknown length is not walked.
  uint8_t other[64] = {0xFE, 0, 2};
  yomble::testing::Clear();
  EXPECT_EQ(p->ParseSyscfgData(other), 0u);
  EXPECT_NE(Printed().find("block of unknown length refused"), std::string::npos);
}

// Test stand-ins of the stabilisation and extrinsic bases for their shared
// operations.
class TestDorvane : public CNVMParserDorvaneCalBase {
 public:
  TestDorvane() : CNVMParserDorvaneCalBase("TestDorvane", nullptr, nvm::Block()) {}
  uint32_t GetOISCalData(sOisCalData*, float) override { return 0; }
  uint32_t GetAPSCalData(sApsCalData*) override { return 0; }
};
class TestExt : public CNVMParserExtCalBase {
 public:
  TestExt() : CNVMParserExtCalBase("TestExt", nullptr, nvm::Block()) {}
  uint32_t ParseExtBaseCalData(sExtBaseCalData*) override { return 0; }
  uint32_t GetAPSCalData(sApsCalData*) override { return 0; }
};

TEST_F(NvmSectioned, AlignmentHardStopsAndCoordinateConversion) {
  TestDorvane d;
  AlignmentDetectParams p{{0.0f, 90.0f, 19.0f, 90.0f}, {1, 2, 3, 4}};
  d.DetectHxBxAlignment(p);
  EXPECT_EQ(d.Swapped(), 0);
  EXPECT_EQ(d.Kept(0), 1);
  EXPECT_EQ(d.Sign(0), 1);
  p.angle[2] = 20.5f;  // the threshold is 20 degrees
  d.DetectHxBxAlignment(p);
  EXPECT_EQ(d.Swapped(), 1);
  p.angle[2] = 21.0f;
  d.DetectHxBxAlignment(p);
  EXPECT_EQ(d.Swapped(), 1);
  EXPECT_EQ(d.Kept(1), 4);
  float out[2];
  d.CheckHxSignFlip(out, 1.0f, 2.0f, false);
  EXPECT_EQ(out[0], 2.0f);

  // No iterations: every stop still at least `limit` in magnitude.
  sOisCalData cal{};
  cal.calFudgeFactor = 1.0f;
  QuadParams drive[2] = {};
  QuadParams stops{};
  d.ComputeHardStop(&cal, 0, true, 23040, nullptr, drive, QuadParams{}, QuadParams{}, stops);
  EXPECT_EQ(stops.v[0], 23040.0f);
  EXPECT_EQ(stops.v[1], -23040.0f);
  EXPECT_EQ(stops.v[2], 23040.0f);
  EXPECT_EQ(stops.v[3], -23040.0f);

  // The linear form clamps each correction to 0.1 of its gain on the X
  // stops and 0.02 on the Y stops: hall axes at 90 degrees, gain 256 on the
  // first hall, reading 1000 at every stop, a large first-order term.
  TestDorvane y;
  AlignmentDetectParams straight{{0.0f, 90.0f, 0.0f, 90.0f}, {1, 2, 3, 4}};
  y.DetectHxBxAlignment(straight);
  sOisCalData lin{};
  lin.calFudgeFactor = 1.0f;
  lin.hToMicrons[0] = 65536;
  lin.radiansFromXtoH[0] = lin.radiansFromXtoH[1] = 1.5707964f;
  lin.vusk_H0_quad_y[0] = 1000.0f;
  QuadParams hall{{1000.0f, 1000.0f, 1000.0f, 1000.0f}};
  QuadParams linStops{};
  y.ComputeHardStop(&lin, 1, true, 0, nullptr, drive, hall, QuadParams{}, linStops);
  EXPECT_FLOAT_EQ(linStops.v[2], 256.0f * 1.02f * 1000.0f);

  TestExt e;
  for (uint8_t model : {3, 7}) {
    CNVMParserExtCalBase::Coordinate3D t{1.0, 2.0, 3.0}, a{10.0, 20.0, 30.0};
    yomble::testing::Clear();
    EXPECT_EQ(e.CoordinateConvertByModel(model, t, a), 3u);
    EXPECT_EQ(t.x, 1.0);
    EXPECT_EQ(a.z, 30.0);
    // Model 3 is the firmware's own convention; any other is logged.
    EXPECT_EQ(Printed().find("unsupported model number") != std::string::npos, model != 3) << int(model);
  }
  CNVMParserExtCalBase::Coordinate3D t{1.0, 2.0, 3.0}, a{0.0, 0.0, 0.0};
  e.CoordinateConvertByModel(1, t, a);
  EXPECT_EQ(t.x, -1.0);
  EXPECT_NEAR(a.x, 0.0, 1e-9);
}

}  // namespace
