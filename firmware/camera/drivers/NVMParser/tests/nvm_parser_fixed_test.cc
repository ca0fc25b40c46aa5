// The fixed-layout parsers over images made from the layouts' tables: the
// layout test, build information into the module record, colour, focus
// and peak limits, the dual re-calibration, lens shading and FPDC with
// their check codes, the distortion and extrinsic records, and images
// whose offsets, blocks or length are out of range.
#include "camera/nvm_parser_fixed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calibration_image.h"
#include "camera/image_sensor.h"
#include "camera/nvm_parser_base.h"
#include "nvm_test_support.h"

namespace {

using fixtures::CalibrationImage;

class NvmFixed : public nvm::testing::NvmTest {
 protected:

  template <typename Parser>
  std::unique_ptr<Parser> Make(CalibrationImage const& image, size_t length = 0) {
    return std::unique_ptr<Parser>(
        new Parser("SensorNVM", nullptr, image.bytes.data(), length ? length : image.bytes.size()));
  }
};

// A sixth-layout tele module (project 24): build information revision 3,
// colour block revision 3, shading, a revision-3 dual header with a
// revision-2 extrinsic block, a revision-5 distortion block, dual colour
// re-calibration and a dual-camera block.
CalibrationImage SixthLayout() {
  CalibrationImage m = fixtures::SixthLayoutTele();
  m.U8(0x740 + 25, 1);
  return m;
}

// A seventh-layout wide module (project 25): colour revision 6, a
// revision-4 dual header with a revision-6 distortion block, FPDC.
CalibrationImage SeventhLayout() {
  CalibrationImage m;
  m.Indexed(1);
  CalibrationImage::Build b;
  b.project = 25;
  b.version = 17;
  m.BuildInfo(0x40, b);
  CalibrationImage::Colour c;
  c.revision = 6;
  m.ColorAFCal(0x80, c);
  m.DualHeader(0x460, {4, 0, 0, 0, 0, 0, 0x500});
  CalibrationImage::Distortion d;
  d.revision = 6;
  m.DistortionV5(0x500, d);
  m.FPDC(0x700, 0x11223344);
  m.U16(1010, 0x740);
  m.U8(0x740 + 25, 1);
  return m;
}

TEST_F(NvmFixed, IndexedLayoutByTheFirstTwoBytes) {
  struct Case {
    uint8_t b0, b1;
    bool indexed;
  } const cases[] = {{0xFE, 0x00, true}, {0xFF, 0x00, true}, {0xFD, 0x00, false}, {0xFE, 0x01, false}};
  for (Case const& c : cases) {
    CalibrationImage m = SixthLayout();
    m.U8(0, c.b0);
    m.U8(1, c.b1);
    yomble::testing::Clear();
    auto p = Make<CNVMParserV7>(m);
    EXPECT_EQ(p->IndexedLayout(), c.indexed) << int(c.b0) << " " << int(c.b1);
    EXPECT_EQ(Printed().find("CNVMParserV1:  NVM is old format") != std::string::npos, !c.indexed);
    EXPECT_EQ(p->GetRevision(), 1u);
    if (!c.indexed) {
      EXPECT_EQ(p->GetBuildInfoCameraProject(), 0u);
      uint16_t aBG = 7, d50BG = 7, aRG = 7, d50RG = 7;
      EXPECT_EQ(p->GetABSColorCal(&aBG, &d50BG, &aRG, &d50RG), 0u);
      EXPECT_EQ(aBG | d50BG | aRG | d50RG, 0);
      uint8_t lsc[660] = {};
      EXPECT_EQ(p->GetLSC(lsc), 0u);
      sDistortionCalData d{};
      EXPECT_EQ(p->GetDistortionCalData(&d), 1u);
      sExtBaseCalData e{};
      EXPECT_EQ(p->GetExtBaseCalData(&e), 1u);
    }
  }
}

TEST_F(NvmFixed, SixthLayoutFillsTheModuleRecordColourLimitsShadingAndRecords) {
  CalibrationImage m = SixthLayout();
  std::vector<uint8_t> const before = m.bytes;
  auto p = Make<CNVMParserV6>(m);
  EXPECT_EQ(p->GetBuildInfoCameraProject(), 24u);
  EXPECT_EQ(p->GetBuildInfoPPPYWW(), 0x01020304u);
  EXPECT_EQ(p->GetBuildInfoDSSSS(), 0x050607u);
  EXPECT_EQ(p->GetBuildInfoEEEERX(), 0x08090A0Bu);
  EXPECT_EQ(p->GetBuildInfoStiffener(), 9u);

  sCImageSensorModuleInfo info{};
  EXPECT_EQ(p->UpdateModuleBuildInfo(&info), 0u);
  EXPECT_EQ(p->UpdateModuleBuildInfo(nullptr), 1u);
  EXPECT_EQ(info.integrator, 2);
  EXPECT_EQ(info.actuator, 3);
  EXPECT_EQ(info.lens, 2);
  EXPECT_EQ(info.irFilter, 7);
  uint16_t driver, build;
  std::memcpy(&driver, info.driverWords + CNVMParserBase::kModuleDriverWord, 2);
  std::memcpy(&build, info.driverWords + CNVMParserBase::kModuleBuildWord, 2);
  EXPECT_EQ(driver, 0x21);
  EXPECT_EQ(build, 0x30);

  uint16_t aBG, d50BG, aRG, d50RG;
  EXPECT_EQ(p->GetABSColorCal(&aBG, &d50BG, &aRG, &d50RG), 0u);
  EXPECT_EQ(aRG, 0x0700 * 8);
  EXPECT_EQ(aBG, 0x0600 * 8);
  EXPECT_EQ(d50RG, 0x0500 * 8);
  EXPECT_EQ(d50BG, 0x0400 * 8);
  uint16_t first, second;
  EXPECT_EQ(p->GetAFLimits(&first, &second), 0u);
  EXPECT_EQ(first, 0x0500);  // project 24: +1024
  EXPECT_EQ(second, 0x0700);
  EXPECT_EQ(p->GetAFPeakLimits(&first, &second), 0u);
  EXPECT_EQ(first, 0x0410);
  EXPECT_EQ(second, 0x0420);

  sDualColorReCalData dual{};
  EXPECT_EQ(p->GetDualColorReCalData(&dual), 0u);
  EXPECT_EQ(dual.mode, 1u);
  EXPECT_EQ(dual.rg[0], 0x1000);
  EXPECT_EQ(dual.bg[0], 0x1800);
  EXPECT_EQ(dual.aeRatio[0], 0.75f);
  EXPECT_EQ(dual.rg[1], 0);

  uint8_t lsc[660];
  EXPECT_EQ(p->GetLSC(lsc), 1u);
  EXPECT_EQ(std::memcmp(lsc, m.bytes.data() + 0x104, 660), 0);

  sDistortionCalData d{};
  ASSERT_EQ(p->GetDistortionCalData(&d), 0u);
  EXPECT_EQ(+d.version, 0xC305u);
  EXPECT_EQ(+d.efl, 4.25);
  EXPECT_EQ(+d.oc_x, 1.5);
  EXPECT_EQ(+d.dis_oc_y, -0.125);
  EXPECT_EQ(+d.base_approx_coef_order[0], 0.5);
  EXPECT_EQ(+d.base_approx_coef_order[4], 1e-3);
  EXPECT_EQ(+d.dynamic_approx_coef_order[1], -0.5);
  EXPECT_EQ(+d.dynamic_approx_inverse_coef_order[6], 4 * 3e-5);
  EXPECT_EQ(+d.chart[4].mag_oc_x, 4.25);  // block chart 3 into slot 4
  for (double v : {d.chart[3].mag_oc_x, +d.chart[3].focus_pfl[0], +d.chart[3].focus_dac[0]}) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(+d.chart[1].focus_dac[2], 320.0);
  EXPECT_EQ(+d.chart[0].dorvane_b1, -7.0);
  EXPECT_EQ(+d.calib_sensor_temp, +d.chart[2].focus_sensor_temp[2]);
  EXPECT_EQ(+d.calib_sensor_temp, 37.0);
  // Bytes 369-384 are read twice: the fourth zestimate is the sensor temperature.
  for (int k : {0, 1, 2, 4}) EXPECT_EQ(+d.chart[k].focus_pfl_zestimate[3], +d.chart[k].focus_sensor_temp[2]) << k;
  EXPECT_EQ(+d.pixSize_um, 1.25);
  EXPECT_EQ(+d.pixSize_nm, 1250.0);
  EXPECT_EQ(+d.lensTempT1degC, 25.0);
  EXPECT_EQ(+d.apsOpticalOffset, 0.0625);
  EXPECT_EQ(+d.aps_model_linear_m, 0.75);

  sExtBaseCalData e{};
  ASSERT_EQ(p->GetExtBaseCalData(&e), 0u);
  EXPECT_EQ(e.version, 0x9020u);
  EXPECT_EQ(+e.base.transX, -12.5);
  EXPECT_EQ(+e.base.rotZ, 0.5);
  EXPECT_EQ(+e.base.disChart[3], 0.0);  // 1500 not stored
  EXPECT_EQ(+e.base.disChart[4], 2000.0);
  EXPECT_EQ(+e.base.refTemp, 30.0);
  EXPECT_EQ(+e.base.teleAPSOffset, -2.0);

  EXPECT_EQ(m.bytes, before);  // nothing written into the image
}

TEST_F(NvmFixed, SeventhLayoutColourLimitsFpdcAndItsDistortionRevision) {
  CalibrationImage m = SeventhLayout();
  auto p = Make<CNVMParserV7>(m);
  uint16_t first, second;
  p->GetAFLimits(&first, &second);
  EXPECT_EQ(first, 0x0500);  // project 25 only
  EXPECT_EQ(p->GetAFPeakLimits(&first, &second), 0u);
  EXPECT_EQ(first, 0x0410);

  uint32_t version = 9, crc = 9;
  uCIspFPDCCoeff coefficients;
  EXPECT_EQ(p->GetFPDCCoeffs(&version, &coefficients, &crc), 0u);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(crc, 1u);
  EXPECT_EQ(coefficients.word[0], 0x11223344u);
  EXPECT_EQ(coefficients.word[13], 0x11223344u + 13 * 0x01010101u);
  // A null pointer: 1, the others still filled.
  crc = 9;
  EXPECT_EQ(p->GetFPDCCoeffs(nullptr, &coefficients, &crc), 1u);
  EXPECT_EQ(crc, 1u);

  sDistortionCalData d{};
  ASSERT_EQ(p->GetDistortionCalData(&d), 0u);
  EXPECT_EQ(+d.version, 0xC305u);
  EXPECT_EQ(+d.dual_info_CalibrationPosture, 0);  // revision 6 leaves it
  sExtBaseCalData e{};
  EXPECT_EQ(p->GetExtBaseCalData(&e), 1u);

  // Project 24 on a seventh-layout block: no shift, no peak limits.
  m.U8(0x42, 24);
  auto q = Make<CNVMParserV7>(m);
  q->GetAFLimits(&first, &second);
  EXPECT_EQ(first, 0x0100);
  EXPECT_EQ(q->GetAFPeakLimits(&first, &second), 1u);
  EXPECT_EQ(first | second, 0);

  // A revision-5 block carries the dual-camera block's posture.
  m.U8(0x500, 5);
  auto r = Make<CNVMParserV7>(m);
  r->GetDistortionCalData(&d);
  EXPECT_EQ(+d.dual_info_CalibrationPosture, 1);

  // A wrong FPDC check code: flag 0, coefficients still given.
  m.FPDC(0x700, 0x55, false);
  auto s = Make<CNVMParserV7>(m);
  EXPECT_EQ(s->GetFPDCCoeffs(&version, &coefficients, &crc), 0u);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(coefficients.word[0], 0x55u);
  // The first layout's FPDC: zeros.
  auto v6 = Make<CNVMParserV6>(m);
  EXPECT_EQ(v6->GetFPDCCoeffs(&version, &coefficients, &crc), 0u);
  EXPECT_EQ(version | crc | coefficients.word[0], 0u);
}

TEST_F(NvmFixed, ColourValuesSaturateAndTheSpecialModuleIsCorrected) {
  struct Case {
    uint8_t project, version, build, plant;
    uint16_t aRG;
    uint16_t want;
  } const cases[] = {
      {25, 14, 0x30, 1, 0x0800, 16659},  // x 1.0168 rounded
      {25, 14, 0x30, 1, 0x02CE, 5840},   // a value whose rounding pins the factor's last bit
      {25, 14, 0x30, 2, 0x0800, 16384},  // plant 2: factor 1.0
      {24, 14, 0x30, 2, 0x2000, 0xFFFF},  // 4.0 x 8 saturates (would wrap to 0)
      {24, 14, 0x30, 2, 0x1FFF, 0xFFF8},
  };
  for (Case const& c : cases) {
    CalibrationImage m = SixthLayout();
    CalibrationImage::Build b;
    b.project = c.project;
    b.version = c.version;
    b.cameraBuild = c.build;
    b.plant = c.plant;
    m.BuildInfo(0x40, b);
    m.U16(0x82, c.aRG);
    auto p = Make<CNVMParserV6>(m);
    uint16_t aBG, d50BG, aRG, d50RG;
    p->GetABSColorCal(&aBG, &d50BG, &aRG, &d50RG);
    EXPECT_EQ(aRG, c.want) << std::hex << c.aRG;
  }
  // The first layout's block saturates too.
  CalibrationImage m = SixthLayout();
  CalibrationImage::Colour c;
  c.revision = 1;
  c.aBG = 0x2000;
  m.ColorAFCal(0x80, c);
  auto p = Make<CNVMParserV6>(m);
  uint16_t aBG = 0;
  yomble::testing::Clear();
  p->GetABSColorCal(&aBG, nullptr, nullptr, nullptr);
  EXPECT_EQ(aBG, 0xFFFF);
  EXPECT_NE(Printed().find("WRN: "), std::string::npos);
}

TEST_F(NvmFixed, LensShadingNeedsItsFlagAndItsCheckCode) {
  struct Case {
    uint8_t flag;
    bool goodCrc;
    uint32_t want;
  } const cases[] = {{1, true, 1}, {2, true, 1}, {3, true, 1}, {0, true, 0}, {1, false, 0}};
  for (Case const& c : cases) {
    CalibrationImage m = SixthLayout();
    m.ColorShading(0x100, 2, c.flag, 5, c.goodCrc);
    auto p = Make<CNVMParserV6>(m);
    uint8_t lsc[660] = {};
    EXPECT_EQ(p->GetLSC(lsc), c.want) << int(c.flag) << c.goodCrc;
    EXPECT_EQ(lsc[0], m.bytes[0x104]);  // copied in every case
  }
}

TEST_F(NvmFixed, TheFixedExtrinsicBlockOfBuild0x40IsReadAsRevisionTwoWithoutAWrite) {
  CalibrationImage m;
  m.Indexed(1);
  CalibrationImage::Build b;
  b.cameraBuild = 0x40;
  b.revision = 2;
  m.BuildInfo(0x40, b);
  m.U8(1008, 2);            // the dual header at 1008 (build above 63)
  m.U16(1008 + 12, 1116);   // its extrinsic word
  m.ExtrinsicV2(1116, {});
  m.U8(1116, 1);
  std::vector<uint8_t> const before = m.bytes;
  auto p = Make<CNVMParserV6>(m);
  sExtBaseCalData e{};
  ASSERT_EQ(p->GetExtBaseCalData(&e), 0u);
  EXPECT_EQ(e.version, 0x9020u);
  EXPECT_EQ(+e.base.transX, -12.5);
  EXPECT_EQ(m.bytes, before);
  EXPECT_EQ(m.bytes[1116], 1);
  // A second parser over the same image reads it the same way.
  auto q = Make<CNVMParserV6>(m);
  sExtBaseCalData f{};
  ASSERT_EQ(q->GetExtBaseCalData(&f), 0u);
  EXPECT_EQ(std::memcmp(&e, &f, sizeof e), 0);
  // A first-layout parser with build information revision 1: refused.
  m.U8(0x40, 1);
  yomble::testing::Clear();
  auto v1 = Make<CNVMParserV1>(m);
  EXPECT_EQ(v1->GetExtBaseCalData(&f), 1u);
  // The line names the block's own offset (the fixed 1116), not the
  // extrinsic word of the offset table.
  EXPECT_NE(Printed().find("Extrinsic data revision not match V1! 2(45c)"), std::string::npos);
}

TEST_F(NvmFixed, BlocksPastTheImageAreRefusedAndTheGettersKeepTheirDefaults) {
  // The distortion block runs past a 1,600-byte image.
  CalibrationImage m = SixthLayout();
  yomble::testing::Clear();
  auto p = Make<CNVMParserV6>(m, 1600);
  EXPECT_NE(Printed().find("section pDistCalV5 out of range"), std::string::npos);
  sDistortionCalData d{};
  EXPECT_EQ(p->GetDistortionCalData(&d), 1u);
  EXPECT_EQ(+d.version, 0u);
  EXPECT_EQ(p->GetDistortionCalData(nullptr), 1u);
  sExtBaseCalData e{};
  EXPECT_EQ(p->GetExtBaseCalData(&e), 0u);  // the extrinsic block fits

  // Every header word past a 64-byte image.
  CalibrationImage small(64);
  small.Indexed(1);
  for (size_t w = 6; w < 30; w += 2) small.U16(w, 0xFFF0);
  yomble::testing::Clear();
  auto q = Make<CNVMParserV7>(small);
  EXPECT_NE(Printed().find("section pBuildInfo out of range"), std::string::npos);
  EXPECT_EQ(q->GetBuildInfoCameraProject(), 0u);
  uint16_t v[4] = {1, 1, 1, 1};
  EXPECT_EQ(q->GetABSColorCal(&v[0], &v[1], &v[2], &v[3]), 0u);
  EXPECT_EQ(v[0] | v[1] | v[2] | v[3], 0);
  uint8_t lsc[660] = {};
  EXPECT_EQ(q->GetLSC(lsc), 0u);
  EXPECT_EQ(q->GetFocusPixelGainMap(), nullptr);
  EXPECT_EQ(q->GetFocusPixelXtalk(), nullptr);
  uint32_t version, crc;
  uCIspFPDCCoeff coefficients;
  EXPECT_EQ(q->GetFPDCCoeffs(&version, &coefficients, &crc), 0u);
  EXPECT_EQ(version, 0u);

  // A block that starts inside but ends past the image (shading at 4000).
  CalibrationImage s = SixthLayout();
  s.U16(CalibrationImage::kColorShading, 4000);
  auto r = Make<CNVMParserV6>(s);
  EXPECT_EQ(r->GetLSC(lsc), 0u);
  // No image at all.
  auto n = std::unique_ptr<CNVMParserV7>(new CNVMParserV7("SensorNVM", nullptr, nullptr, 4096));
  EXPECT_FALSE(n->IndexedLayout());
  EXPECT_EQ(n->GetRevision(), 0u);
}

TEST_F(NvmFixed, TheDumpsAndTheDebugEntryPrintTheRecordsAndGateTheByteMaps) {
  CalibrationImage m = SixthLayout();
  auto p = Make<CNVMParserV6>(m);
  yomble::testing::Clear();
  p->Info();
  EXPECT_NE(Printed().find("CNVMParserV6"), std::string::npos);
  EXPECT_NE(Printed().find("  Camera Project                          0x18"), std::string::npos);
  yomble::testing::Clear();
  EXPECT_EQ(p->SpecialFn(0, 0, 0, 0), 0u);
  EXPECT_NE(Printed().find("Extrinsic calibration data(ver 9020):"), std::string::npos);
  EXPECT_NE(Printed().find("         transX = -12.5000000000000000"), std::string::npos);
  EXPECT_EQ(Printed().find("ExtrinsicCalData"), std::string::npos);
  yomble::testing::Clear();
  p->SpecialFn(0, 0, CNVMParserV1::kDebugConfirm, 0);
  EXPECT_NE(Printed().find("unsigned char ExtrinsicCalDataTele[296] = {"), std::string::npos);
  yomble::testing::Clear();
  p->SpecialFn(0, 1, 1, 0);
  EXPECT_NE(Printed().find("Orvist V3 - Tele Distortion Calibrateion Data:"), std::string::npos);
  EXPECT_NE(Printed().find("tele_chart2000_mag_oc_x = 4.25"), std::string::npos);
  EXPECT_EQ(Printed().find("Chart400"), std::string::npos);
  yomble::testing::Clear();
  p->SpecialFn(1, 1, CNVMParserV1::kDebugConfirm, 0);
  p->SpecialFn(0, 7, CNVMParserV1::kDebugConfirm, 0);
  EXPECT_EQ(Printed(), "");
}

// Every later dump repeats the identity, the header's offsets and the
// newest view of each block: the seventh layout its own dual header's
// distortion word, the FPDC view and no dual-camera view; the sixth its own
// dual header's words.
TEST_F(NvmFixed, EachLaterDumpShowsItsIdentityOffsetsAndNewestViews) {
  auto section = [](std::string const& all, char const* title) {
    size_t const at = all.find(title);
    if (at == std::string::npos) return std::string();
    size_t const next = all.find("\nCNVMParserV", at + 1);
    return all.substr(at, next == std::string::npos ? std::string::npos : next - at);
  };
  CalibrationImage m = SeventhLayout();
  auto p = Make<CNVMParserV7>(m);
  yomble::testing::Clear();
  p->Info();
  std::string const v7 = section(Printed(), "\nCNVMParserV7\n");
  ASSERT_FALSE(v7.empty());
  EXPECT_NE(v7.find("  NVM offsets\n"), std::string::npos) << v7;
  EXPECT_NE(v7.find("  Distortion          0500\n"), std::string::npos) << v7;
  EXPECT_EQ(v7.find("DorvaneReCal        "), std::string::npos) << v7;
  EXPECT_NE(v7.find("  NVM pointer         addresses / Revision\n"), std::string::npos);
  EXPECT_NE(v7.find("  pFPDC               "), std::string::npos) << v7;
  EXPECT_NE(v7.find("  pColorAFCal         "), std::string::npos);
  EXPECT_NE(v7.find(" /   6\n"), std::string::npos) << v7;  // the seventh colour view's revision
  EXPECT_EQ(v7.find("pDualCamera"), std::string::npos) << v7;
  std::string const v5 = section(Printed(), "\nCNVMParserV5\n");
  EXPECT_NE(v5.find("  pDualCamera         "), std::string::npos) << v5;
  EXPECT_EQ(v5.find("pFPDC"), std::string::npos) << v5;
  std::string const v3 = section(Printed(), "\nCNVMParserV3\n");
  EXPECT_NE(v3.find("  pDistCalV5          "), std::string::npos) << v3;
  EXPECT_EQ(v3.find("  pDistCal            "), std::string::npos) << v3;
  std::string const v2 = section(Printed(), "\nCNVMParserV2\n");
  EXPECT_NE(v2.find("  pDistCal            "), std::string::npos) << v2;
  EXPECT_EQ(v2.find("pOverrideColorAFCal "), std::string::npos) << v2;
  EXPECT_NE(v2.find("  pAPSCommonCal       "), std::string::npos) << v2;

  // The sixth layout: identity from the second build view and its own dual
  // header's distortion and re-calibration words.
  CalibrationImage six = SixthLayout();
  auto q = Make<CNVMParserV6>(six);
  yomble::testing::Clear();
  q->Info();
  std::string const v6 = section(Printed(), "\nCNVMParserV6\n");
  ASSERT_FALSE(v6.empty());
  uint16_t const dual = static_cast<uint16_t>(six.bytes[26] | six.bytes[27] << 8);
  char want[64];
  snprintf(want, sizeof want, "  Distortion          %04x\n",
           static_cast<unsigned>(six.bytes[dual + 14] | six.bytes[dual + 15] << 8));
  EXPECT_NE(v6.find("  Camera Project                          0x18\n"), std::string::npos) << v6;
  EXPECT_NE(v6.find(want), std::string::npos) << v6;
  EXPECT_NE(v6.find("  DorvaneReCal        "), std::string::npos) << v6;
}

// A first-layout module of `project`: build information and a colour and
// focus block of revision 1 (limits 0x0100, 0x0300; peaks 0x0010, 0x0020).
CalibrationImage FirstLayout(uint8_t project, uint8_t cameraBuild = 0x30) {
  CalibrationImage m;
  m.Indexed(1);
  CalibrationImage::Build b;
  b.revision = 1;
  b.project = project;
  b.cameraBuild = cameraBuild;
  m.BuildInfo(0x40, b);
  CalibrationImage::Colour c;
  c.revision = 1;
  m.ColorAFCal(0x80, c);
  m.Offset(CalibrationImage::kOverrideColorAFCal, 0x100);  // an override block that overrides nothing
  return m;
}

// The first layout's focus and peak limits by project: five projects add
// 1024 to both, project 26 has its peak limits as stored, any other has
// none.
TEST_F(NvmFixed, FirstLayoutLimitsByProject) {
  struct Case {
    uint8_t project;
    uint16_t offset;
    uint32_t peakResult;
    uint16_t peak1;
  } const cases[] = {{23, 1024, 0, 0x0410}, {24, 1024, 0, 0x0410}, {25, 1024, 0, 0x0410}, {35, 1024, 0, 0x0410},
                     {36, 1024, 0, 0x0410}, {26, 0, 0, 0x0010},    {27, 0, 1, 0},         {37, 0, 1, 0}};
  for (Case const& c : cases) {
    CalibrationImage const m = FirstLayout(c.project);
    auto p = Make<CNVMParserV1>(m);
    uint16_t first = 1, second = 1;
    EXPECT_EQ(p->GetAFLimits(&first, &second), 0u);
    EXPECT_EQ(first, 0x0100 + c.offset) << int(c.project);
    EXPECT_EQ(second, 0x0300 + c.offset) << int(c.project);
    EXPECT_EQ(p->GetAFPeakLimits(&first, &second), c.peakResult) << int(c.project);
    EXPECT_EQ(first, c.peak1) << int(c.project);
  }
}

// Camera builds 0x42 and 0x31 carry no distortion block: no line about its
// absence; any other build without the legacy word says it is missing.
TEST_F(NvmFixed, BuildsWithoutADistortionBlockSayNothing) {
  for (uint8_t build : {0x30, 0x31, 0x42}) {
    yomble::testing::Clear();
    CalibrationImage const m = FirstLayout(24, build);
    auto p = Make<CNVMParserV1>(m);
    EXPECT_EQ(Printed().find("Distortion Calibration Data not available.") != std::string::npos, build == 0x30)
        << std::hex << int(build);
  }
}

// The second layout's dual re-calibration: the second illuminant first in
// the block, D50 after it; mode 2.
TEST_F(NvmFixed, SecondLayoutDualReCalibrationHasTwoIlluminants) {
  CalibrationImage m = FirstLayout(24);
  CalibrationImage::Dual d;
  d.revision = 2;
  d.dualColorReCal = 0x300;
  m.DualHeader(0x200, d);
  m.U8(0x300, 2);
  m.U16(0x302, 0x0100);
  m.U16(0x304, 0x0200);
  m.F16(0x306, 0.5f);
  m.U16(0x308, 0x0300);
  m.U16(0x30A, 0x0400);
  m.F16(0x30C, 0.75f);
  auto p = Make<CNVMParserV2>(m);
  sDualColorReCalData r{};
  ASSERT_EQ(p->GetDualColorReCalData(&r), 0u);
  EXPECT_EQ(r.mode, 2u);
  EXPECT_EQ(r.rg[0], 0x1800);
  EXPECT_EQ(r.bg[0], 0x2000);
  EXPECT_EQ(r.aeRatio[0], 0.75f);
  EXPECT_EQ(r.rg[1], 0x0800);
  EXPECT_EQ(r.bg[1], 0x1000);
  EXPECT_EQ(r.aeRatio[1], 0.5f);
}

// The fifth layout's colour override through the second dual header: for
// projects 25 and 26 only, with the override block's bit 1 set.
TEST_F(NvmFixed, FifthLayoutColourOverrideByProject) {
  for (uint8_t project : {25, 26, 27}) {
    CalibrationImage m;
    m.Indexed(1);
    CalibrationImage::Build b;
    b.project = project;
    m.BuildInfo(0x40, b);
    CalibrationImage::Colour c;
    c.revision = 3;  // the fourth layout's colour block
    m.ColorAFCal(0x80, c);
    CalibrationImage::Dual d;
    d.revision = 2;
    d.colourOverride = 0x300;
    m.DualHeader(0x200, d);
    m.U8(0x300, 0x02);
    m.U16(0x302, 0x0111);  // A R/G
    auto p = Make<CNVMParserV5>(m);
    uint16_t aBG = 0, d50BG = 0, aRG = 0, d50RG = 0;
    EXPECT_EQ(p->GetABSColorCal(&aBG, &d50BG, &aRG, &d50RG), 0u);
    EXPECT_EQ(aRG, project == 27 ? 0x0700 * 8 : 0x0111 * 8) << int(project);
  }
}

// A first-layout memory whose override word is 0 has no override block:
// the header's own flag byte (0xFF: both override bits) does not make the
// header's words the colour ratios and focus limits.
TEST_F(NvmFixed, AZeroOverrideWordNamesNoOverrideBlock) {
  for (uint8_t flag : {0xFE, 0xFF}) {
    CalibrationImage m = FirstLayout(24);
    m.U8(0, flag);
    m.Offset(CalibrationImage::kOverrideColorAFCal, 0);
    auto p = Make<CNVMParserV1>(m);
    yomble::testing::Clear();
    uint16_t aBG = 0, d50BG = 0, aRG = 0, d50RG = 0;
    EXPECT_EQ(p->GetABSColorCal(&aBG, &d50BG, &aRG, &d50RG), 0u);
    EXPECT_EQ(aRG, 0x0700 * 8) << std::hex << int(flag);
    EXPECT_EQ(d50BG, 0x0400 * 8) << std::hex << int(flag);
    uint16_t first = 0, second = 0;
    EXPECT_EQ(p->GetAFLimits(&first, &second), 0u);
    EXPECT_EQ(first, 0x0100 + 1024) << std::hex << int(flag);
    EXPECT_EQ(second, 0x0300 + 1024) << std::hex << int(flag);
    EXPECT_EQ(Printed().find("override af limits"), std::string::npos);
  }
  // An override block that is there still overrides.
  CalibrationImage m = FirstLayout(24);
  m.U8(0x100, 0x03);
  m.U16(0x102, 0x0111);
  m.U16(0x10A, 0x0222);
  auto p = Make<CNVMParserV1>(m);
  uint16_t aRG = 0, first = 0;
  p->GetABSColorCal(nullptr, nullptr, &aRG, nullptr);
  p->GetAFLimits(&first, nullptr);
  EXPECT_EQ(aRG, 0x0111 * 8);
  EXPECT_EQ(first, 0x0222 + 1024);
  EXPECT_NE(Printed().find("override af limits"), std::string::npos);
}

}  // namespace

namespace {

// A first-layout parser keeps an extrinsic block of revision 2 unread when
// the build information is not of revision 1: it has no extrinsic record,
// so the getter answers 1 (no calibration) rather than a record of zeros,
// and the caller's record stays as it was.
TEST_F(NvmFixed, AnExtrinsicBlockLeftUnreadGivesNoRecord) {
  CalibrationImage m;
  m.Indexed(1);
  CalibrationImage::Build b;
  b.revision = 2;
  m.BuildInfo(0x40, b);
  m.U16(1016, 0x500);
  m.ExtrinsicV2(0x500, {});
  auto p = Make<CNVMParserV1>(m);
  sExtBaseCalData e;
  std::memset(&e, 0x5A, sizeof e);
  EXPECT_EQ(p->GetExtBaseCalData(&e), 1u);
  EXPECT_EQ(e.version, 0x5A5A5A5Au);
  EXPECT_EQ(Printed().find("Extrinsic data revision not match V1!"), std::string::npos);
}

}  // namespace

namespace {

using nvm::testing::Distinct;

struct Lens {
  sDistortionCalData d;
  sDistortionChartC3 chart[5];
  double approx[4][8];  // base, dynamic, base inverse, dynamic inverse
};

Lens LensOf(CNVMParserV1& p) {
  Lens l;
  EXPECT_EQ(p.GetDistortionCalData(&l.d), 0u);
  std::memcpy(l.chart, l.d.chart, sizeof l.chart);
  std::memcpy(l.approx[0], l.d.base_approx_coef_order, sizeof l.approx[0]);
  std::memcpy(l.approx[1], l.d.dynamic_approx_coef_order, sizeof l.approx[1]);
  std::memcpy(l.approx[2], l.d.base_approx_inverse_coef_order, sizeof l.approx[2]);
  std::memcpy(l.approx[3], l.d.dynamic_approx_inverse_coef_order, sizeof l.approx[3]);
  return l;
}

void ExpectLensHead(sDistortionCalData const& d, nvm::Image const& img, size_t at) {
  EXPECT_EQ(+d.error_reprojection_mean, static_cast<double>(img.F16(at + 2)));
  EXPECT_EQ(+d.error_reprojection_max, static_cast<double>(img.F16(at + 4)));
  EXPECT_EQ(+d.efl, static_cast<double>(img.F32(at + 6)));
  EXPECT_EQ(+d.radius, static_cast<double>(img.F24(at + 10)));
  EXPECT_EQ(+d.dis_oc_x, static_cast<double>(img.F24(at + 13)));
  EXPECT_EQ(+d.dis_oc_y, static_cast<double>(img.F24(at + 16)));
  EXPECT_EQ(+d.oc_x, static_cast<double>(img.F24(at + 19)));
  EXPECT_EQ(+d.oc_y, static_cast<double>(img.F24(at + 22)));
}

// The first distortion layout (revision 1, record 0xC303) and the first
// extrinsic layout, every field at its offset, from blocks whose bytes all
// differ from their neighbours'.
TEST_F(NvmFixed, EveryFieldOfTheFirstDistortionAndExtrinsicLayouts) {
  CalibrationImage m;
  m.Indexed(1);
  CalibrationImage::Build b;
  b.revision = 1;
  m.BuildInfo(0x40, b);
  m.U16(1018, 0x100);
  m.U8(0x100, 1);
  Distinct(m, 0x101, 416);
  m.U16(1016, 0x300);
  m.U8(0x300, 1);
  Distinct(m, 0x301, 4);
  nvm::Image const img(m.bytes.data(), m.bytes.size());
  auto f64 = [&](size_t at) { return img.F64(0x100 + at); };
  auto f32 = [&](size_t at) { return static_cast<double>(img.F32(0x100 + at)); };
  auto f24 = [&](size_t at) { return static_cast<double>(img.F24(0x100 + at)); };
  auto p = Make<CNVMParserV1>(m);
  Lens const l = LensOf(*p);
  EXPECT_EQ(l.d.version, 0xC303u);
  ExpectLensHead(l.d, img, 0x100);
  static constexpr size_t kApprox[4] = {25, 81, 137, 193};
  for (int a = 0; a < 4; ++a)
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(l.approx[a][k], f64(kApprox[a] + 8 * k)) << a << " " << k;
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(+l.chart[k].mag_oc_x, f24(249 + 6 * k));
    EXPECT_EQ(+l.chart[k].mag_oc_y, f24(252 + 6 * k));
    for (size_t j = 0; j < 5; ++j) EXPECT_EQ(+l.chart[k].focus_pfl[j], f32(279 + 20 * k + 4 * j)) << j;
    EXPECT_EQ(+l.chart[k].focus_pfl_zestimate[2], f24(379 + 3 * k));
    EXPECT_EQ(+l.chart[k].focus_sensor_temp[2], f24(394 + 3 * k));
  }
  EXPECT_EQ(+l.d.calib_sensor_temp, f24(394 + 6));
  EXPECT_EQ(+l.d.aps_model_linear_m, f32(409));
  EXPECT_EQ(+l.d.aps_model_linear_b, f32(413));
  sExtBaseCalData e{};
  ASSERT_EQ(p->GetExtBaseCalData(&e), 0u);
  EXPECT_EQ(e.version, 0x9010u);
  EXPECT_EQ(+e.base.transX, static_cast<double>(img.F24(0x302)));
  yomble::testing::Clear();
  p->SpecialFn(0, 1, 1, 0);
  EXPECT_NE(Printed().find("Orvist V1 - Tele Distortion Calibrateion Data:"), std::string::npos);
}

// The third distortion layout (revision 5, record 0xC305: the second
// layout's fields and the lens-temperature tail) and the second extrinsic
// layout, every field at its offset; the debug entry's dump of them.
TEST_F(NvmFixed, EveryFieldOfTheThirdDistortionAndSecondExtrinsicLayouts) {
  CalibrationImage m;
  m.Indexed(1);
  CalibrationImage::Build b;
  b.revision = 2;
  m.BuildInfo(0x40, b);
  m.DualHeader(0x460, {2, 0, 0, 0, 0, 0x300, 0x100});
  m.U8(0x100, 5);
  Distinct(m, 0x101, 441);
  m.U8(0x300, 2);
  Distinct(m, 0x301, 79);
  nvm::Image const img(m.bytes.data(), m.bytes.size());
  auto f16 = [&](size_t at) { return static_cast<double>(img.F16(0x100 + at)); };
  auto f32 = [&](size_t at) { return static_cast<double>(img.F32(0x100 + at)); };
  auto f24 = [&](size_t at) { return static_cast<double>(img.F24(0x100 + at)); };
  auto p = Make<CNVMParserV3>(m);
  Lens const l = LensOf(*p);
  EXPECT_EQ(l.d.version, 0xC305u);
  ExpectLensHead(l.d, img, 0x100);
  static constexpr size_t kApprox[4] = {25, 65, 105, 145};
  for (int a = 0; a < 4; ++a) {
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(l.approx[a][k], f32(kApprox[a] + 4 * k)) << a << " " << k;
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(l.approx[a][4 + k], img.F64(0x100 + kApprox[a] + 16 + 8 * k)) << a;
  }
  static constexpr int kSlot[4] = {0, 1, 2, 4};
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    sDistortionChartC3 const& c = l.chart[kSlot[k]];
    EXPECT_EQ(+c.mag_oc_x, f24(185 + 6 * k));
    EXPECT_EQ(+c.mag_oc_y, f24(188 + 6 * k));
    for (size_t j = 0; j < 5; ++j) {
      EXPECT_EQ(+c.focus_pfl[j], f32(209 + 20 * k + 4 * j)) << j;
      EXPECT_EQ(+c.focus_dac[j], static_cast<double>(static_cast<int16_t>(img.U16(0x100 + 289 + 10 * k + 2 * j))));
      EXPECT_EQ(+c.focus_pfl_zestimate[j], f16(345 + 8 * j + 2 * k)) << j;
    }
    EXPECT_EQ(+c.focus_sensor_temp[2], f16(369 + 2 * k));
    EXPECT_EQ(+c.dorvane_b1, static_cast<double>(static_cast<int16_t>(img.U16(0x100 + 377 + 4 * k))));
    EXPECT_EQ(+c.dorvane_b2, static_cast<double>(static_cast<int16_t>(img.U16(0x100 + 379 + 4 * k))));
  }
  EXPECT_EQ(+l.chart[3].mag_oc_x, 0.0);
  EXPECT_EQ(+l.d.calib_sensor_temp, f16(369 + 4));
  EXPECT_EQ(+l.d.aps_model_linear_m, f32(393));
  EXPECT_EQ(+l.d.aps_model_linear_b, f32(397));
  EXPECT_EQ(+l.d.apsOpticalOffset, f32(401));
  EXPECT_EQ(+l.d.lensTempEFLTempCo_um_degC, f24(405));
  EXPECT_EQ(+l.d.lensTempEFLTempCo_mA_ohm, f24(408));
  EXPECT_EQ(+l.d.lensTempEFLTempCo_um_ohm, f24(411));
  EXPECT_EQ(+l.d.lensTempT1EFLmm, f32(414));
  EXPECT_EQ(+l.d.lensTempT1Bz_mA, f16(418));
  EXPECT_EQ(+l.d.lensTempT1AFRESohm, f16(420));
  EXPECT_EQ(+l.d.lensTempT1ze_um, f24(422));
  EXPECT_EQ(+l.d.lensTempT1degC, f16(425));
  EXPECT_EQ(+l.d.lensTempChangeEFLmm, f32(427));
  EXPECT_EQ(+l.d.lensTempChangeBz_mA, f16(431));
  EXPECT_EQ(+l.d.lensTempChangeAFRESohm, f16(433));
  EXPECT_EQ(+l.d.lensTempChangeze_um, f24(435));
  EXPECT_EQ(+l.d.lensTempChangedegC, f16(438));
  EXPECT_EQ(+l.d.pixSize_um, f16(440));

  sExtBaseCalData e{};
  ASSERT_EQ(p->GetExtBaseCalData(&e), 0u);
  EXPECT_EQ(e.version, 0x9020u);
  sExtBaseBody const& x = e.base;
  auto g24 = [&](size_t at) { return static_cast<double>(img.F24(0x300 + at)); };
  auto g16 = [&](size_t at) { return static_cast<double>(img.F16(0x300 + at)); };
  auto g32 = [&](size_t at) { return static_cast<double>(img.F32(0x300 + at)); };
  EXPECT_EQ(+x.transX, g24(2));
  EXPECT_EQ(+x.transY, g24(5));
  EXPECT_EQ(+x.transZ, g24(8));
  EXPECT_EQ(+x.rotX, g24(11));
  EXPECT_EQ(+x.rotY, g24(14));
  EXPECT_EQ(+x.rotZ, g24(17));
  double charts[5];
  std::memcpy(charts, x.disChart, sizeof charts);
  EXPECT_EQ(charts[0], g24(20));
  EXPECT_EQ(charts[1], g24(23));
  EXPECT_EQ(charts[2], g24(26));
  EXPECT_EQ(charts[3], 0.0);
  EXPECT_EQ(charts[4], g24(29));
  EXPECT_EQ(+x.errEuclideanMean, g16(32));
  EXPECT_EQ(+x.errParallelMean, g16(34));
  EXPECT_EQ(+x.errPerpendicularMean, g16(36));
  EXPECT_EQ(+x.errEuclideanMax, g16(38));
  EXPECT_EQ(+x.errParallelMax, g16(40));
  EXPECT_EQ(+x.errPerpendicularMax, g16(42));
  EXPECT_EQ(+x.wideDEFLdt, g24(44));
  EXPECT_EQ(+x.teleDEFLdt, g24(47));
  EXPECT_EQ(+x.wideTempCorrectedEFL, g32(50));
  EXPECT_EQ(+x.wideTempCorrectedTemp, g16(54));
  EXPECT_EQ(+x.teleTempCorrectedEFL, g32(56));
  EXPECT_EQ(+x.teleTempCorrectedTemp, g16(60));
  EXPECT_EQ(+x.refTemp, g16(62));
  EXPECT_EQ(+x.wideAPSEFL, g32(64));
  EXPECT_EQ(+x.teleAPSEFL, g32(68));
  EXPECT_EQ(+x.wideAPSOffset, g32(72));
  EXPECT_EQ(+x.teleAPSOffset, g32(76));

  // The debug entry's distortion dump with its byte maps.
  yomble::testing::Clear();
  p->SpecialFn(0, 1, CNVMParserV1::kDebugConfirm, 0);
  std::string const out = Printed();
  for (char const* text : {"Orvist V3 - Tele Distortion Calibrateion Data:", "\n         tele_chart400_mag_oc_x = ",
                           "\n         tele_chart1500_focus1DAC = ", "\n       tele_base_approx_coef_order_2 = ",
                           "\n       tele_base_approx_coef_order_14 = ", "[1664] = {\n", ",\n", "};\n"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text;
  }
}

}  // namespace

namespace {

// The line of `dump` that starts with `head`, without its end of line.
std::string LineOf(std::string const& dump, std::string const& head) {
  size_t const at = dump.find("\n" + head);
  if (at == std::string::npos) return std::string();
  size_t const end = dump.find('\n', at + 1);
  return dump.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

bool EndsWith(std::string const& s, std::string const& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The part of a dump from `title` to the next class's title.
std::string DumpOf(std::string const& all, char const* title) {
  size_t const at = all.find(title);
  if (at == std::string::npos) return std::string();
  size_t const next = all.find("\nCNVMParserV", at + 1);
  return all.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

// The first layout's dump: the header's flag, type and revision, the
// identity of a revision-1 build block, every header word with the legacy
// distortion and re-calibration words, and each view with its revision
// byte (the shading's in bits 7-2, the re-calibration's in bits 7-4, -1
// for an empty view; the override and focus-pixel views by pointer only).
TEST_F(NvmFixed, TheFirstDumpShowsTheHeaderOffsetsAndEveryView) {
  CalibrationImage m = FirstLayout(0x23);
  m.U8(2, 0x05);
  m.ColorShading(0x200, 9, 1, 0);
  m.Offset(CalibrationImage::kDefectMap, 0x4A0);
  m.U8(0x4A0, 0x0D);
  m.Offset(CalibrationImage::kFPCGain, 0x4B0);
  m.Offset(CalibrationImage::kFPCXTalk, 0x4C0);
  m.Offset(CalibrationImage::kDorvaneCal, 0x500);
  m.U8(0x500, 0x0E);
  m.Offset(CalibrationImage::kAPSCal, 0x600);
  m.U8(0x600, 0x0F);
  m.Offset(CalibrationImage::kDualHeader, 0x0ABC);
  m.U8(1008, 0x11);
  m.U16(1010, 0x740);
  m.U8(0x740, 0x12);
  m.U16(1014, 0x780);
  m.U8(0x780, 0x35);
  m.U16(1018, 0x0BCD);
  auto p = Make<CNVMParserV1>(m);
  yomble::testing::Clear();
  p->Info();
  std::string const d = DumpOf(Printed(), "\nCNVMParserV1\n");
  ASSERT_FALSE(d.empty());
  for (char const* text : {"\n  FlagECC                                 0xFE\n",
                           "\n  NVM Type                                0x00\n",
                           "\n  Revision                                0x05\n",
                           "\n  Camera Project                          0x23\n",
                           "\n  Camera Version                          0x0E\n",
                           "\n  Camera Build                            0x30\n",
                           "\n  Camera Config                           0x05\n", "\n  NVM offsets\n",
                           "\n  BuildInfo           0040\n", "\n  ColorAFCal          0080\n",
                           "\n  ColorCalSpec        0100\n", "\n  ColorShading        0200\n",
                           "\n  DefectMap           04a0\n", "\n  FPCGainTable        04b0\n",
                           "\n  FPCXTalkMap         04c0\n", "\n  DorvaneCal          0500\n",
                           "\n  APSWideCal          0600\n", "\n  APSTeleCal          0600\n",
                           "\n  DualHeader          0abc\n", "\n  Distortion          0bcd\n",
                           "\n  DorvaneReCal        0780\n", "\n  NVM pointer         addresses / Revision\n"})
    EXPECT_NE(d.find(text), std::string::npos) << text << d;
  struct View {
    char const* head;
    char const* tail;
  } const views[] = {{"  pBuildInfo          ", " /   1"},  {"  pColorAFCal         ", " /   1"},
                     {"  pColorShading       ", " /   9"},  {"  pDefectMap          ", " /  13"},
                     {"  pDorvaneCal         ", " /  14"},  {"  pAPSWideCal         ", " /  15"},
                     {"  pAPSTeleCal         ", " /  15"},  {"  pDualCamera         ", " /  18"},
                     {"  pDorvaneReCal       ", " /   3"},  {"  pDualHeader         ", " /  17"},
                     {"  pDualColorReCal     ", " /  -1"},  {"  pExtBaseCal         ", " /  -1"},
                     {"  pDistCal            ", " /  -1"}};
  for (View const& v : views) EXPECT_TRUE(EndsWith(LineOf(d, v.head), v.tail)) << v.head << "\n" << d;
  for (char const* head : {"  pOverrideColorAFCal ", "  pFPCGainTable       ", "  pFPCXTalkMap        "}) {
    std::string const line = LineOf(d, head);
    EXPECT_FALSE(line.empty()) << head;
    EXPECT_EQ(line.find(" / "), std::string::npos) << line;
  }
  EXPECT_EQ(d.find("pAPSCommonCal"), std::string::npos);
  EXPECT_EQ(d.find("pFPDC"), std::string::npos);

  // A build block of revision 2 has no identity in the first dump, but in
  // the second.
  m.U8(0x40, 2);
  auto q = Make<CNVMParserV2>(m);
  yomble::testing::Clear();
  q->Info();
  EXPECT_EQ(DumpOf(Printed(), "\nCNVMParserV1\n").find("Camera Project"), std::string::npos);
  std::string const d2 = DumpOf(Printed(), "\nCNVMParserV2\n");
  EXPECT_NE(d2.find("\n  Camera Project                          0x23\n"), std::string::npos) << d2;
  EXPECT_NE(d2.find("\n  OverrideColorAFCal  0100\n"), std::string::npos) << d2;
  EXPECT_EQ(d2.find("ColorCalSpec"), std::string::npos) << d2;
}

}  // namespace

namespace {

// A build-information block whose bytes differ from their neighbours',
// shifted fields included (plant code 31, actuator 7 and lens 2 in their
// top bits), behind a header of revision 0x37.
CalibrationImage BuildBytes(uint8_t revision) {
  CalibrationImage m;
  m.Indexed(0x37);
  m.Offset(CalibrationImage::kBuildInfo, 0x40);
  for (size_t k = 0; k < 28; ++k) m.U8(0x40 + k, static_cast<uint8_t>(k + 1));
  m.U8(0x40, revision);
  m.U8(0x44, 0xF8);
  m.U8(0x55, 0xE0);
  m.U8(0x56, 0x40);
  return m;
}

// Every build-information getter reads its own byte: the first layout's
// from any block, the second layout's from a block of revision 2 or 3 (and
// from the first layout's view for revision 1); the header revision is
// byte 2 of the header for both.
TEST_F(NvmFixed, EachBuildInformationGetterReadsItsByte) {
  for (uint8_t revision : {1, 2, 3}) {
    CalibrationImage const m = BuildBytes(revision);
    auto v1 = Make<CNVMParserV1>(m);
    auto v7 = Make<CNVMParserV7>(m);
    for (CNVMParserV1* p : {v1.get(), static_cast<CNVMParserV1*>(v7.get())}) {
      SCOPED_TRACE(revision);
      EXPECT_EQ(p->GetRevision(), 0x37u);
      EXPECT_EQ(p->GetBuildInfoSensor(), 0x37u);
      EXPECT_EQ(p->GetBuildInfoCameraProject(), 3u);
      EXPECT_EQ(p->GetBuildInfoProjectVersion(), 4u);
      EXPECT_EQ(p->GetBuildInfoIntegratorPlantCode(), 31u);
      EXPECT_EQ(p->GetBuildInfoCameraBuild(), 6u);
      EXPECT_EQ(p->GetBuildInfoConfigNumber(), 7u);
      EXPECT_EQ(p->GetBuildInfoPPPYWW(), 0x08090A0Bu);
      EXPECT_EQ(p->GetBuildInfoDSSSS(), 0x0C0D0Eu);
      EXPECT_EQ(p->GetBuildInfoEEEERX(), 0x0F101112u);
      EXPECT_EQ(p->GetBuildInfoIRCF(), 19u);
      EXPECT_EQ(p->GetBuildInfoSubstrate(), 19u);
      EXPECT_EQ(p->GetBuildInfoActuator(), 7u);
      EXPECT_EQ(p->GetBuildInfoLens(), 2u);
      EXPECT_EQ(p->GetBuildInfoDriver(), 24u);
      EXPECT_EQ(p->GetBuildInfoDorvaneSensor(), 25u);
      EXPECT_EQ(p->GetBuildInfoAPS(), 26u);
      EXPECT_EQ(p->GetBuildInfoFlex(), 27u);
      EXPECT_EQ(p->GetBuildInfoStiffener(), 28u);
    }
  }
}

}  // namespace

namespace {

// The header's focus-pixel words name the tables the parser hands out.
TEST_F(NvmFixed, FocusPixelTablesFromTheirHeaderWords) {
  CalibrationImage m = FirstLayout(24);
  m.Offset(CalibrationImage::kFPCGain, 0x4B0);
  m.Offset(CalibrationImage::kFPCXTalk, 0x4C0);
  auto p = Make<CNVMParserV7>(m);
  EXPECT_EQ(p->GetFocusPixelGainMap(), m.bytes.data() + 0x4B0);
  EXPECT_EQ(p->GetFocusPixelXtalk(), m.bytes.data() + 0x4C0);
  EXPECT_EQ(p->GetFocusPixelXtalkAddress(), 0x4C0u);
}

// The first layout's colour and focus limits: bit 0 of the header's
// override block takes the colour from it, bit 1 the focus limits (with a
// line); each output from its own bytes. A V7 over a second-layout colour
// block (revision 2) answers from that block and takes no override, even
// with a first-layout build block.
TEST_F(NvmFixed, TheOverrideBitsAndTheSecondLayoutColourBlock) {
  struct Case {
    uint8_t flags;
    bool colour, limits;
  } const cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(int(c.flags));
    CalibrationImage m = FirstLayout(24);
    m.U8(0x100, c.flags);
    m.U16(0x102, 0x0111);
    m.U16(0x104, 0x0122);
    m.U16(0x106, 0x0133);
    m.U16(0x108, 0x0144);
    m.U16(0x10A, 0x0155);
    m.U16(0x10C, 0x0166);
    auto p = Make<CNVMParserV1>(m);
    uint16_t aBG = 0, d50BG = 0, aRG = 0, d50RG = 0;
    EXPECT_EQ(p->GetABSColorCal(&aBG, &d50BG, &aRG, &d50RG), 0u);
    EXPECT_EQ(aBG, (c.colour ? 0x0122 : 0x0600) * 8);
    EXPECT_EQ(d50BG, (c.colour ? 0x0144 : 0x0400) * 8);
    EXPECT_EQ(aRG, (c.colour ? 0x0111 : 0x0700) * 8);
    EXPECT_EQ(d50RG, (c.colour ? 0x0133 : 0x0500) * 8);
    yomble::testing::Clear();
    uint16_t first = 0, second = 0;
    EXPECT_EQ(p->GetAFLimits(&first, &second), 0u);
    EXPECT_EQ(first, c.limits ? 0x0555 : 0x0500);
    EXPECT_EQ(second, c.limits ? 0x0566 : 0x0700);
    EXPECT_EQ(Printed(), c.limits ? "override af limits  555  566\n" : "");

    m.U8(0x80, 2);
    auto v7 = Make<CNVMParserV7>(m);
    yomble::testing::Clear();
    EXPECT_EQ(v7->GetABSColorCal(&aBG, &d50BG, &aRG, &d50RG), 0u);
    EXPECT_EQ(aBG, 0x0600 * 8);
    EXPECT_EQ(d50BG, 0x0400 * 8);
    EXPECT_EQ(aRG, 0x0700 * 8);
    EXPECT_EQ(d50RG, 0x0500 * 8);
    EXPECT_EQ(v7->GetAFLimits(&first, &second), 0u);
    EXPECT_EQ(first, 0x0500);
    EXPECT_EQ(second, 0x0700);
    EXPECT_EQ(v7->GetAFPeakLimits(&first, &second), 0u);
    EXPECT_EQ(first, 0x0410);
    EXPECT_EQ(Printed(), "");
  }
}

// The debug entry names the side by project: wide for 23, 25 and 35.
TEST_F(NvmFixed, TheDebugTitleNamesTheWideProjects) {
  for (uint8_t project : {23, 25, 35, 22, 24, 34, 36}) {
    bool const wide = project == 23 || project == 25 || project == 35;
    CalibrationImage const m = FirstLayout(project);
    auto p = Make<CNVMParserV1>(m);
    yomble::testing::Clear();
    p->SpecialFn(0, 1, 0, 0);
    EXPECT_NE(Printed().find(wide ? "Orvist V1 - Wide Distortion" : "Orvist V1 - Tele Distortion"),
              std::string::npos)
        << int(project);
  }
}

// The first layout's extrinsic and distortion blocks by camera build and
// build revision: build 0x42 has no extrinsic block; a distortion block
// of another revision than 1 is refused (with its line) only beside a
// revision-1 build block, and otherwise kept unread.
TEST_F(NvmFixed, FirstLayoutBlocksByBuildAndRevision) {
  for (uint8_t build : {0x42, 0x30}) {
    CalibrationImage m = FirstLayout(24, build);
    m.U16(1016, 0x300);
    m.U8(0x300, 1);
    Distinct(m, 0x301, 4);
    auto p = Make<CNVMParserV1>(m);
    sExtBaseCalData e{};
    EXPECT_EQ(p->GetExtBaseCalData(&e), build == 0x42 ? 1u : 0u) << std::hex << int(build);
  }
  for (uint8_t revision : {1, 2}) {
    CalibrationImage m = FirstLayout(24);
    m.U8(0x40, revision);
    m.U16(1018, 0x500);
    m.U8(0x500, 2);
    yomble::testing::Clear();
    auto p = Make<CNVMParserV1>(m);
    EXPECT_EQ(Printed().find("Distortion data revision not match V1! 2(500)") != std::string::npos, revision == 1);
    yomble::testing::Clear();
    p->Info();
    EXPECT_TRUE(EndsWith(LineOf(Printed(), "  pDistCal            "), revision == 1 ? " /  -1" : " /   2"))
        << Printed();
  }
}

// Camera build 0x40's fixed extrinsic block at 1116: revision 1 (read as
// 2) or 2 is parsed by the second layout; any other is no block.
TEST_F(NvmFixed, TheFixedExtrinsicBlockByRevision) {
  for (uint8_t revision : {1, 2, 3}) {
    CalibrationImage m;
    m.Indexed(1);
    CalibrationImage::Build b;
    b.cameraBuild = 0x40;
    b.revision = 2;
    m.BuildInfo(0x40, b);
    m.U8(1008, 2);
    m.ExtrinsicV2(1116, {});
    m.U8(1116, revision);
    auto p = Make<CNVMParserV2>(m);
    sExtBaseCalData e{};
    EXPECT_EQ(p->GetExtBaseCalData(&e), revision == 3 ? 1u : 0u) << int(revision);
    EXPECT_EQ(e.version, revision == 3 ? 0u : 0x9020u) << int(revision);
  }
}

// The second layout's dual header: at header word 26-27, or the fixed
// block at 1008 for a camera build above 63 and for project 25 version 14
// build 4; revision 1 or 2. Its word 6-7 names the dual re-calibration and
// its word 2-3 the dual-camera block.
TEST_F(NvmFixed, TheSecondLayoutsDualHeaderByBuild) {
  struct Case {
    uint8_t project, version, build, revision;
    bool fixed, found;
  } const cases[] = {{24, 14, 4, 2, false, true},    {25, 14, 4, 2, true, true},  {24, 14, 4, 1, false, true},
                     {25, 14, 4, 1, true, true},     {25, 15, 4, 2, false, true}, {25, 14, 5, 2, false, true},
                     {24, 14, 0x41, 2, true, true},  {24, 14, 63, 2, false, true}, {24, 14, 4, 3, false, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.project) << " " << int(c.version) << " " << int(c.build) << " "
                                      << int(c.revision));
    CalibrationImage m;
    m.Indexed(1);
    CalibrationImage::Build b;
    b.revision = 2;
    b.project = c.project;
    b.version = c.version;
    b.cameraBuild = c.build;
    m.BuildInfo(0x40, b);
    m.U8(1008, c.revision);
    m.U16(1008 + 2, 0x380);
    m.U16(1008 + 6, 0x300);
    m.DualHeader(0x460, {c.revision, 0x3A0, 0x340, 0, 0, 0, 0});
    m.U8(0x380, 0x21);
    m.U8(0x3A0, 0x22);
    for (size_t at : {0x300, 0x340}) {
      m.U8(at, 2);
      m.U16(at + 8, at == 0x300 ? 0x0100 : 0x0200);
    }
    auto p = Make<CNVMParserV2>(m);
    sDualColorReCalData r{};
    EXPECT_EQ(p->GetDualColorReCalData(&r), 0u);
    EXPECT_EQ(r.mode, c.found ? 2u : 0u);
    EXPECT_EQ(r.rg[0], !c.found ? 0 : c.fixed ? 0x0800 : 0x1000);
    yomble::testing::Clear();
    p->Info();
    std::string const d = DumpOf(Printed(), "\nCNVMParserV2\n");
    EXPECT_TRUE(EndsWith(LineOf(d, "  pDualCamera         "), c.found && !c.fixed ? " /  34" : " /  33")) << d;
  }
}

// The second layout's distortion block at dual word 14-15: revision 2, or
// 1 for a camera build 0x4x, none for build 0x42 (which keeps no extrinsic
// block either); an extrinsic block of revision 2 is parsed by the second
// layout.
TEST_F(NvmFixed, TheSecondLayoutsDistortionAndExtrinsicBlocks) {
  struct Case {
    uint8_t build, revision;
    bool distortion;
  } const cases[] = {{0x30, 2, true}, {0x30, 1, false}, {0x30, 3, false},
                     {0x41, 1, true}, {0x41, 2, true},  {0x42, 2, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.build) << " " << int(c.revision));
    CalibrationImage m;
    m.Indexed(1);
    CalibrationImage::Build b;
    b.revision = 2;
    b.cameraBuild = c.build;
    m.BuildInfo(0x40, b);
    m.U8(1008, 2);
    m.U16(1008 + 14, 0x500);
    m.DualHeader(0x460, {2, 0, 0, 0, 0, 0, 0x500});
    m.U8(0x500, c.revision);
    Distinct(m, 0x501, 400);
    m.U16(1016, 0x300);
    m.ExtrinsicV2(0x300, {});
    auto p = Make<CNVMParserV2>(m);
    sDistortionCalData d{};
    EXPECT_EQ(p->GetDistortionCalData(&d), c.distortion ? 0u : 1u);
    EXPECT_EQ(+d.version, c.distortion ? 0xC304u : 0u);
    sExtBaseCalData e{};
    EXPECT_EQ(p->GetExtBaseCalData(&e), c.build == 0x42 ? 1u : 0u);
    EXPECT_EQ(e.version, c.build == 0x42 ? 0u : 0x9020u);
  }
}

// The fourth layout's dual colour re-calibration (revision 3) and
// stabilisation re-calibration (revision nibble 4) through the second
// layout's dual header; the sixth layout's dual-camera block through its
// own.
TEST_F(NvmFixed, TheFourthLayoutsReCalibrationsAndTheSixthsDualCamera) {
  CalibrationImage m;
  m.Indexed(1);
  m.BuildInfo(0x40, {});
  m.ColorAFCal(0x80, {});
  m.DualHeader(0x460, {2, 0, 0x4F0, 0, 0x4E0, 0, 0});
  m.U8(0x4E0, 0x41);
  m.U8(0x4F0, 3);
  m.U16(0x4F2, 0x0200);
  m.U16(0x4F4, 0x0300);
  m.F16(0x4F6, 0.75f);
  auto p = Make<CNVMParserV4>(m);
  sDualColorReCalData r{};
  EXPECT_EQ(p->GetDualColorReCalData(&r), 0u);
  EXPECT_EQ(r.mode, 1u);
  EXPECT_EQ(r.rg[0], 0x1000);
  EXPECT_EQ(r.bg[0], 0x1800);
  EXPECT_EQ(r.aeRatio[0], 0.75f);
  yomble::testing::Clear();
  p->Info();
  std::string const d = DumpOf(Printed(), "\nCNVMParserV4\n");
  EXPECT_TRUE(EndsWith(LineOf(d, "  pDorvaneReCal       "), " /   4")) << d;
  EXPECT_TRUE(EndsWith(LineOf(d, "  pDualColorReCal     "), " /   3")) << d;

  CalibrationImage six = SixthLayout();
  six.U16(1010, 0x7A0);
  six.U8(0x7A0, 0x44);
  six.U8(0x740, 0x33);
  auto q = Make<CNVMParserV6>(six);
  yomble::testing::Clear();
  q->Info();
  std::string const d6 = DumpOf(Printed(), "\nCNVMParserV6\n");
  EXPECT_TRUE(EndsWith(LineOf(d6, "  pDualCamera         "), " /  51")) << d6;
}

// The special module's four correction factors, each to its last bit,
// and the rounding half: values whose corrected product lies next to a
// whole number. The dump shows the factors used.
TEST_F(NvmFixed, EachCorrectionFactorToItsLastBitWithTheRoundingHalf) {
  struct Case {
    uint16_t in[4];    // A R/G, A B/G, D50 R/G, D50 B/G
    uint16_t want[4];
  } const cases[] = {{{0x02CE, 0x0149, 0x04E6, 0x044F}, {5840, 2630, 10188, 8813}},
                     {{0x0004, 0x0037, 0x0005, 0x001B}, {33, 440, 41, 216}}};
  for (Case const& c : cases) {
    CalibrationImage m = SixthLayout();
    CalibrationImage::Build b;
    b.project = 25;
    b.version = 14;
    b.cameraBuild = 0x30;
    b.plant = 1;
    m.BuildInfo(0x40, b);
    for (size_t k = 0; k < 4; ++k) m.U16(0x82 + 2 * k, c.in[k]);
    auto p = Make<CNVMParserV6>(m);
    uint16_t aBG = 0, d50BG = 0, aRG = 0, d50RG = 0;
    EXPECT_EQ(p->GetABSColorCal(&aBG, &d50BG, &aRG, &d50RG), 0u);
    EXPECT_EQ(aRG, c.want[0]);
    EXPECT_EQ(aBG, c.want[1]);
    EXPECT_EQ(d50RG, c.want[2]);
    EXPECT_EQ(d50BG, c.want[3]);
    yomble::testing::Clear();
    p->Info();
    std::string const d = DumpOf(Printed(), "\nCNVMParserV4\n");
    for (char const* text : {"\n    A R/G correctionFactor        1.016800\n",
                             "\n    A B/G correctionFactor        0.999430\n",
                             "\n  D50 R/G correctionFactor        1.015600\n",
                             "\n  D50 B/G correctionFactor        0.998810\n"})
      EXPECT_NE(d.find(text), std::string::npos) << text << d;
  }
}

}  // namespace

namespace {

// The special module of project 25, version 14, camera build 4 keeps its
// second-layout stabilisation block whatever the block's revision when
// its plant code is 2 (and decodes it as that layout: group C's
// controller); with another plant code the block is the first layout's.
TEST_F(NvmFixed, TheSpecialModuleKeepsItsStabilisationBlockOnPlant2) {
  for (uint8_t plant : {2, 3}) {
    CalibrationImage m;
    m.Indexed(1);
    CalibrationImage::Build b;
    b.revision = 2;
    b.project = 25;
    b.version = 14;
    b.cameraBuild = 4;
    b.plant = plant;
    m.BuildInfo(0x40, b);
    m.Offset(CalibrationImage::kDorvaneCal, 0x600);
    m.U8(0x600, 5);
    auto p = Make<CNVMParserV2>(m);
    sOisCalData ois{};
    p->GetOISCalData(&ois);
    EXPECT_EQ(ois.controllerVersion, plant == 2 ? 8u : 0u) << int(plant);
  }
}

// The third layout's position-sensing common block: revision 5, or 4 for
// a camera build 0x42 (beside a second-layout build block).
TEST_F(NvmFixed, TheThirdLayoutsPositionSensingBlockByRevisionAndBuild) {
  struct Case {
    uint8_t build, revision;
    bool third;
  } const cases[] = {{0x42, 4, true}, {0x43, 4, false}, {0x42, 3, false}, {0x30, 5, true}};
  for (Case const& c : cases) {
    CalibrationImage m;
    m.Indexed(1);
    CalibrationImage::Build b;
    b.revision = 2;
    b.cameraBuild = c.build;
    m.BuildInfo(0x40, b);
    m.Offset(CalibrationImage::kAPSCal, 0x600);
    m.U8(0x600, c.revision);
    m.U16(0x600 + 0x12, 0x1234);
    auto p = Make<CNVMParserV3>(m);
    sApsCalData aps{};
    p->GetAPSCalFromColorAFCal(&aps);
    EXPECT_EQ(aps.colorAFCode[0], c.third ? 4660.0f : 0.0f) << std::hex << int(c.build) << " " << int(c.revision);
  }
}

}  // namespace

namespace {

// The second dump shows its dual header's dual-camera word under the
// DualHeader label; the third its dual header's distortion and
// re-calibration words; the fifth and sixth their override flags and the
// fourth layout's dual colour re-calibration; the sixth its own dual
// header's words.
TEST_F(NvmFixed, TheLaterDumpsShowTheirDualHeaderWordsFlagsAndReCalibration) {
  CalibrationImage m;
  m.Indexed(1);
  m.BuildInfo(0x40, {});
  m.DualHeader(0x460, {2, 0x740, 0, 0, 0x4E0, 0x480, 0x500});
  auto p = Make<CNVMParserV3>(m);
  yomble::testing::Clear();
  p->Info();
  std::string const d2 = DumpOf(Printed(), "\nCNVMParserV2\n");
  EXPECT_NE(d2.find("\n  DualHeader          0740\n"), std::string::npos) << d2;
  std::string const d3 = DumpOf(Printed(), "\nCNVMParserV3\n");
  EXPECT_NE(d3.find("\n  Distortion          0500\n"), std::string::npos) << d3;
  EXPECT_NE(d3.find("\n  DorvaneReCal        04e0\n"), std::string::npos) << d3;

  CalibrationImage six = SixthLayout();
  six.U16(0x460 + 10, 0x4E0);
  auto q = Make<CNVMParserV6>(six);
  yomble::testing::Clear();
  q->Info();
  std::string const d5 = DumpOf(Printed(), "\nCNVMParserV5\n");
  std::string const d6 = DumpOf(Printed(), "\nCNVMParserV6\n");
  EXPECT_NE(d5.find("\n    Override Color Cal                    0\n"), std::string::npos) << d5;
  EXPECT_NE(d6.find("\n    Override Color Cal                      0\n"), std::string::npos) << d6;
  EXPECT_NE(d6.find("\n  Distortion          0500\n"), std::string::npos) << d6;
  EXPECT_NE(d6.find("\n  DorvaneReCal        04e0\n"), std::string::npos) << d6;
  for (std::string const* d : {&d5, &d6})
    EXPECT_NE(d->find("\n    Dual Color ReCal Data\n"
                      "        Revision      3\n"
                      "        Mode          1\n"
                      "        D50_R_G       0.250000\n"
                      "        D50_B_G       0.375000\n"
                      "        D50_AE_ratio  0.750000\n"),
              std::string::npos)
        << *d;
}

}  // namespace

namespace {

using nvm::testing::Format;

// "name = value" lines: the indent and side prefix, then each name with its
// value printed with sixteen decimals.
std::string NamedLines(char const* head, std::vector<std::pair<std::string, double>> const& lines) {
  std::string text;
  for (auto const& l : lines) {
    text += head;
    text += l.first;
    text += Format(" = %.16f\n", l.second);
  }
  return text;
}

// The extrinsic dump's lines of a record: every field of the base body in
// the order the dump lists them, nine spaces in.
std::string ExtLines(sExtBaseCalData const& record) {
  sExtBaseBody x;
  std::memcpy(&x, &record.base, sizeof x);
  std::vector<std::pair<std::string, double>> ext = {{"transX", +x.transX},
                                                     {"transY", +x.transY},
                                                     {"transZ", +x.transZ},
                                                     {"rotX", +x.rotX},
                                                     {"rotY", +x.rotY},
                                                     {"rotZ", +x.rotZ},
                                                     {"disChart400", +x.disChart[0]},
                                                     {"disChart700", +x.disChart[1]},
                                                     {"disChart1000", +x.disChart[2]},
                                                     {"disChart1500", +x.disChart[3]},
                                                     {"disChart2000", +x.disChart[4]},
                                                     {"errEuclideanMean", +x.errEuclideanMean},
                                                     {"errParallelMean", +x.errParallelMean},
                                                     {"errPerpendicularMean", +x.errPerpendicularMean},
                                                     {"errEuclideanMax", +x.errEuclideanMax},
                                                     {"errParallelMax", +x.errParallelMax},
                                                     {"errPerpendicularMax", +x.errPerpendicularMax}};
  for (int k = 0; k < 5; ++k) ext.emplace_back(Format("wideThermCoefOrder%d", k), +x.wideThermCoefOrder[k]);
  for (int k = 0; k < 4; ++k) ext.emplace_back(Format("teleThermCoefOrder%d", k), +x.teleThermCoefOrder[k]);
  std::vector<std::pair<std::string, double>> const rest = {{"teleDEFLdt", +x.teleDEFLdt},
                                                            {"teleTempCorrectedEFL", +x.teleTempCorrectedEFL},
                                                            {"teleTempCorrectedTemp", +x.teleTempCorrectedTemp},
                                                            {"refTemp", +x.refTemp},
                                                            {"wideDEFLdt", +x.wideDEFLdt},
                                                            {"wideTempCorrectedEFL", +x.wideTempCorrectedEFL},
                                                            {"wideTempCorrectedTemp", +x.wideTempCorrectedTemp},
                                                            {"wideAPSEFL", +x.wideAPSEFL},
                                                            {"wideAPSOffset", +x.wideAPSOffset},
                                                            {"teleAPSEFL", +x.teleAPSEFL},
                                                            {"teleAPSOffset", +x.teleAPSOffset}};
  ext.insert(ext.end(), rest.begin(), rest.end());
  return NamedLines("         ", ext);
}

// The debug entry's dumps of both records, whole: the lens body (the
// calibration posture first on a tele module) with every field in its
// order and the third layout's lens-temperature tail, each chart from 400
// to 2000 mm with its fields in order, and every field of the extrinsic
// record's base body.
TEST_F(NvmFixed, TheDumpsListEveryFieldInItsOrderWithItsValue) {
  for (uint8_t project : {24, 25}) {
    bool const wide = project == 25;
    SCOPED_TRACE(int(project));
    CalibrationImage m;
    m.Indexed(1);
    CalibrationImage::Build b;
    b.revision = 2;
    b.project = project;
    m.BuildInfo(0x40, b);
    m.DualHeader(0x460, {2, 0x700, 0, 0, 0, 0x300, 0x100});
    m.U8(0x700 + 25, 0x5C);
    m.U8(0x100, 5);
    Distinct(m, 0x101, 441);
    m.U8(0x300, 2);
    Distinct(m, 0x301, 79);
    auto p = Make<CNVMParserV3>(m);
    sDistortionCalData d;
    ASSERT_EQ(p->GetDistortionCalData(&d), 0u);
    ASSERT_EQ(d.version, 0xC305u);
    EXPECT_EQ(d.dual_info_CalibrationPosture, 0x5C);

    std::vector<std::pair<std::string, double>> lens = {
        {"error_reprojection_mean", +d.error_reprojection_mean},
        {"error_reprojection_max", +d.error_reprojection_max},
        {"efl", +d.efl},
        {"radius", +d.radius},
        {"oc_x", +d.oc_x},
        {"oc_y", +d.oc_y},
        {"dis_oc_x", +d.dis_oc_x},
        {"dis_oc_y", +d.dis_oc_y}};
    struct Orders {
      char const* name;
      void const* values;
    } const orders[] = {{"base_approx_inverse_coef_order_", d.base_approx_inverse_coef_order},
                        {"dynamic_approx_inverse_coef_order_", d.dynamic_approx_inverse_coef_order},
                        {"base_approx_coef_order_", d.base_approx_coef_order},
                        {"dynamic_approx_coef_order_", d.dynamic_approx_coef_order}};
    for (Orders const& o : orders) {
      double v[7];
      std::memcpy(v, o.values, sizeof v);
      for (int k = 0; k < 7; ++k) {
        std::string name = o.name;
        name += std::to_string(2 * k + 2);
        lens.emplace_back(name, v[k]);
      }
    }
    std::vector<std::pair<std::string, double>> const tail = {
        {"aps_model_linear_m", +d.aps_model_linear_m},
        {"aps_model_linear_b", +d.aps_model_linear_b},
        {"apsOpticalOffset", +d.apsOpticalOffset},
        {"lensTempEFLTempCo_um_degC", +d.lensTempEFLTempCo_um_degC},
        {"lensTempEFLTempCo_mA_ohm", +d.lensTempEFLTempCo_mA_ohm},
        {"lensTempEFLTempCo_um_ohm", +d.lensTempEFLTempCo_um_ohm},
        {"lensTempT1EFLmm", +d.lensTempT1EFLmm},
        {"lensTempT1Bz_mA", +d.lensTempT1Bz_mA},
        {"lensTempT1AFRESohm", +d.lensTempT1AFRESohm},
        {"lensTempT1ze_um", +d.lensTempT1ze_um},
        {"lensTempT1degC", +d.lensTempT1degC},
        {"lensTempChangeEFLmm", +d.lensTempChangeEFLmm},
        {"lensTempChangeBz_mA", +d.lensTempChangeBz_mA},
        {"lensTempChangeAFRESohm", +d.lensTempChangeAFRESohm},
        {"lensTempChangeze_um", +d.lensTempChangeze_um},
        {"lensTempChangedegC", +d.lensTempChangedegC},
        {"pixSize_um", +d.pixSize_um}};
    lens.insert(lens.end(), tail.begin(), tail.end());
    std::string const side = wide ? "wide_" : "tele_";
    std::string want = wide ? "Orvist V3 - Wide" : "Orvist V3 - Tele";
    want += " Distortion Calibrateion Data:\n";
    if (!wide) {
      want += "       ";
      want += side;
      want += "dual_info_CalibrationPosture = 0x5c\n";
    }
    std::string head = "       ";
    head += side;
    want += NamedLines(head.c_str(), lens);
    static constexpr int kDistance[5] = {400, 700, 1000, 1500, 2000};
    for (int s = 0; s < 5; ++s) {
      sDistortionChartC3 c;
      std::memcpy(&c, &d.chart[s], sizeof c);
      std::vector<std::pair<std::string, double>> chart = {{"mag_oc_x", +c.mag_oc_x}, {"mag_oc_y", +c.mag_oc_y}};
      for (int j = 0; j < 5; ++j) chart.emplace_back(Format("focus%d_pfl", j + 1), +c.focus_pfl[j]);
      chart.emplace_back("focus3_pfl_zestimate", +c.focus_pfl_zestimate[2]);
      chart.emplace_back("focus3_sensor_temp", +c.focus_sensor_temp[2]);
      for (int j = 0; j < 5; ++j) chart.emplace_back(Format("focus%dDAC", j + 1), +c.focus_dac[j]);
      std::string chartHead = "         ";
      chartHead += side;
      chartHead += Format("chart%d_", kDistance[s]);
      want += NamedLines(chartHead.c_str(), chart);
    }
    yomble::testing::Clear();
    EXPECT_EQ(p->SpecialFn(0, 1, 0, 0), 0u);
    EXPECT_EQ(Printed(), want);

    sExtBaseCalData e;
    ASSERT_EQ(p->GetExtBaseCalData(&e), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(p->SpecialFn(0, 0, 0, 0), 0u);
    std::string ext = "Extrinsic calibration data(ver 9020):\n";
    ext += ExtLines(e);
    EXPECT_EQ(Printed(), ext);
  }
  // The lines read the base body whatever the version, every field of it
  // (the thermal coefficients too, which no fixed layout stores).
  sExtBaseCalData full;
  std::memset(&full, 0, sizeof full);
  full.version = 0x6550;
  for (size_t k = 0; k < 37; ++k) {
    double const v = 1.5 + static_cast<double>(k);
    std::memcpy(full.raw + 8 * k, &v, sizeof v);
  }
  yomble::testing::Clear();
  CNVMParserBase::ExtBaseLines(yomble::testing::Collect, full);
  EXPECT_EQ(Printed(), ExtLines(full));
  EXPECT_NE(Printed().find("         wideThermCoefOrder4 = 22.5000000000000000\n"), std::string::npos);
}

}  // namespace

namespace {

// The third layout's extrinsic word naming a block of another revision:
// beside the second build-information block the block is dropped (no
// extrinsic data at all); without that block it stays, unread.
TEST_F(NvmFixed, TheThirdLayoutsExtrinsicBlockOfAnotherRevision) {
  for (uint8_t buildRevision : {2, 1}) {
    SCOPED_TRACE(int(buildRevision));
    CalibrationImage m;
    m.Indexed(1);
    CalibrationImage::Build b;
    b.revision = buildRevision;
    m.BuildInfo(0x40, b);
    m.DualHeader(0x460, {2, 0, 0, 0, 0, 0x300, 0});
    m.U8(0x300, 3);
    auto p = Make<CNVMParserV3>(m);
    sExtBaseCalData e;
    std::memset(&e, 0x5A, sizeof e);
    EXPECT_EQ(p->GetExtBaseCalData(&e), 1u);
    EXPECT_EQ(e.version, 0x5A5A5A5Au);
    yomble::testing::Clear();
    EXPECT_EQ(p->SpecialFn(0, 0, 0, 0), 0u);
    std::string const out = Printed();
    if (buildRevision == 2) {
      EXPECT_EQ(out, "No extrinsic calibration data.\n");
    } else {
      EXPECT_EQ(out.rfind("Extrinsic calibration data(ver 0000):\n         transX = 0.0000000000000000\n", 0), 0u) << out;
    }
  }
}

}  // namespace
