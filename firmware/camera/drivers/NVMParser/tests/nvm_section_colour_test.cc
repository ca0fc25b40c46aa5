// The colour sections through the sectioned parser: the override, focus
// and peak limits by project, lens shading of fixed and grid sizes with
// their check-code ranges, the version-4 creation check, the sag fit and
// the dual colour re-calibration.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calibration_image.h"
#include "camera/nvm_parser_dual.h"
#include "camera/nvm_section_colour.h"
#include "nvm_test_support.h"

namespace {

using fixtures::CalibrationImage;

class NvmColourSections : public nvm::testing::NvmTest {
 protected:
  std::unique_ptr<CNVMParserDualCamera> Parse(CalibrationImage const& m) {
    return std::unique_ptr<CNVMParserDualCamera>(static_cast<CNVMParserDualCamera*>(
        CNVMParserDualCamera::IsSupported("RearSensorNVMV2", nullptr, m.bytes.data(), m.bytes.size(), 0x337)));
  }
  // The colour and focus section of a plain memory of `project` whose
  // stored sag is 7.5 (the memory and its parser live as long as the test).
  CNVMParserColorAFCalBase* PlainSagSection(uint8_t project);
  // The charts (0, 10), (100, 20), (200, 30) and (400, 50), their codes
  // from base, the left-out 1500-mm chart far off the line, the position
  // 4: the fit's intercept is 10 and the fit 12.
  static void Charts(sApsCalData& aps, int base) {
    int16_t const codes[5] = {0, 100, 200, 999, 400};
    float const z[5] = {10.0f, 20.0f, 30.0f, -77.0f, 50.0f};
    for (int k = 0; k < 5; ++k) {
      aps.chartAFCode[k] = static_cast<int16_t>(base + codes[k]);
      aps.chartZEstimate[k] = z[k];
    }
    aps.pAps_B_zPos = 4.0f;
  }
  CalibrationImage mSagImage;
  std::unique_ptr<CNVMParserDualCamera> mSagParser;
};

// A revision-1 memory (plain forms) of `project` with a colour and focus
// section of `version` at 0x100.
CalibrationImage PlainModule(uint8_t project, uint8_t version = 3) {
  CalibrationImage m;
  m.Sectioned(1);
  m.U16(6, 0x40);
  CalibrationImage::Build b;
  b.revision = 2;
  b.project = project;
  m.BuildInfo(0x40, b);
  CalibrationImage::Colour c;
  c.revision = version;
  m.ColorAFCal(0x100, c);  // also writes header word 8
  return m;
}

CNVMParserColorAFCalBase* NvmColourSections::PlainSagSection(uint8_t project) {
  mSagImage = PlainModule(project);
  mSagImage.F16(0x100 + 60, 7.5f);
  mSagParser = Parse(mSagImage);
  return mSagParser ? static_cast<CNVMParserColorAFCalBase*>(mSagParser->SectionParser(kNvmColorAFCal)) : nullptr;
}

// A revision-2 memory (format-2 forms) of `project`.
CalibrationImage FormatTwoModule(uint16_t project, uint8_t colourVersion = 1) {
  CalibrationImage m;
  m.Sectioned(2);
  m.U16(6, 0x40);
  m.BuildInfoH2(0x40, 2, project, 1, 1, 0x30, 1);
  m.U16(8, 0x100);
  m.U8(0x100, colourVersion);
  m.U16(0x102, 0x0700);
  m.U16(0x10E, 0x0100);  // focus limits at 14 and 16
  m.U16(0x110, 0x0200);
  m.U16(0x114, 0x0010);  // peak limits at 20, 22, 24
  m.U16(0x116, 0x0020);
  m.U16(0x118, 0x0030);
  return m;
}

TEST_F(NvmColourSections, TheOverrideSectionReplacesTheColourWhenItsFlagIsClear) {
  for (uint8_t flag : {0x04, 0x05}) {
    CalibrationImage m = FormatTwoModule(44);
    m.U16(38, 0x200);
    m.U8(0x200, flag);
    m.U16(0x202, 0x0123);
    yomble::testing::Clear();
    auto p = Parse(m);
    uint16_t aBG, d50BG, aRG = 0, d50RG;
    EXPECT_EQ(p->GetABSColorCal(&aBG, &d50BG, &aRG, &d50RG), 0u);
    bool const overrides = flag == 0x04;
    EXPECT_EQ(aRG, overrides ? 0x0123 * 8 : 0x0700 * 8) << int(flag);
    EXPECT_EQ(Printed().find("GetColorCalOverride line 59 Overriding color cal") != std::string::npos, overrides);
    uint16_t o[4] = {};
    EXPECT_EQ(p->GetColorCalOverride(&o[0], &o[1], &o[2], &o[3]), overrides ? 1u : 0u);
  }
}

TEST_F(NvmColourSections, FocusAndPeakLimitsByForm) {
  struct Case {
    bool plain;
    uint16_t project;
    uint8_t version;
    uint16_t first;
    uint32_t peakResult;
    uint16_t peak[3];
  } const cases[] = {
      {true, 44, 3, 0x0500, 0, {0x0410, 0x0420, 0}},  {true, 26, 3, 0x0100, 0, {0x0010, 0x0020, 0}},
      {true, 27, 3, 0x0100, 1, {0, 0, 0}},            {true, 24, 5, 0x0500, 0, {0x0410, 0x0420, 0}},
      {false, 44, 1, 0x0500, 0, {0x0410, 0x0420, 0x0430}}, {false, 54, 1, 0x0500, 0, {0x0410, 0x0420, 0x0430}},
      {false, 23, 1, 0x0100, 1, {0, 0, 0}},           {false, 44, 2, 0, 0, {0x0410, 0x0420, 0x0430}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.plain ? "plain" : "format 2") << " project " << c.project << " v"
                                      << int(c.version));
    CalibrationImage m = c.plain ? PlainModule(static_cast<uint8_t>(c.project), c.version)
                                 : FormatTwoModule(c.project, c.version);
    auto p = Parse(m);
    ASSERT_NE(p->SectionParser(kNvmColorAFCal), nullptr);
    uint16_t first = 9, second = 9;
    EXPECT_EQ(p->GetAFLimits(&first, &second), 0u);
    EXPECT_EQ(first, c.first);
    uint16_t peak[3] = {9, 9, 9};
    EXPECT_EQ(p->GetAFPeakLimits(&peak[0], &peak[1], &peak[2]), c.peakResult);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(peak[k], c.peak[k]) << k;
  }
}

TEST_F(NvmColourSections, LensShadingSizesAndCheckCodeRanges) {
  struct Case {
    uint8_t version;  // format-2 versions 2 and 3: a grid
    uint8_t w, h;
    uint16_t project;
    uint8_t build;
    size_t table, crcBytes;
  } const cases[] = {
      {2, 17, 13, 1, 0x30, 884, 886}, {3, 15, 11, 53, 0x50, 660, 1302}, {3, 15, 11, 53, 0x30, 660, 662},
      {1, 0, 0, 1, 0x30, 660, 662},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << int(c.version) << " project " << c.project);
    CalibrationImage m = FormatTwoModule(c.project);
    m.BuildInfoH2(0x40, 2, c.project, 1, 1, c.build, 1);
    size_t const at = 0x400;
    m.U16(10, at);
    m.U8(at, static_cast<uint8_t>(c.version << 2 | 1));
    m.U8(at + 2, c.w);
    m.U8(at + 3, c.h);
    for (size_t k = 4; k < 4 + c.crcBytes; ++k) m.U8(at + k, static_cast<uint8_t>(k * 13));
    m.U8(at + 1, fixtures::Crc8(m.bytes.data() + at + 2, c.crcBytes));
    auto p = Parse(m);
    auto* s = static_cast<CNVMParserColorShading*>(p->SectionParser(kNvmColorShading));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->TableBytes(), c.table);
    EXPECT_EQ(s->CrcBytes(), c.crcBytes);
    std::vector<uint8_t> out(1400, 0xEE);
    EXPECT_EQ(p->GetLSC(out.data()), 1u);
    EXPECT_EQ(out[c.table - 1], m.bytes[at + 4 + c.table - 1]);
    EXPECT_EQ(out[c.table], 0xEE);  // nothing past the table
    // One byte of the checked range changed: not valid, still copied.
    m.U8(at + 2 + c.crcBytes - 1, static_cast<uint8_t>(m.bytes[at + 2 + c.crcBytes - 1] ^ 1));
    auto q = Parse(m);
    EXPECT_EQ(q->GetLSC(out.data()), 0u);
    uint8_t revision = 0;
    EXPECT_EQ(q->GetLSCRevision(&revision), 0u);
    EXPECT_EQ(revision, c.version);
  }
}

TEST_F(NvmColourSections, AGridLargerThanTheCallersTableIsRefused) {
  CalibrationImage m = FormatTwoModule(44);
  m.U16(10, 0x400);
  m.U8(0x400, static_cast<uint8_t>(2 << 2 | 1));
  m.U8(0x402, 19);
  m.U8(0x403, 16);  // 1,216 bytes: more than a caller's table holds
  yomble::testing::Clear();
  auto p = Parse(m);
  EXPECT_EQ(p->SectionParser(kNvmColorShading), nullptr);
  EXPECT_NE(Printed().find("a table of 1216 bytes refused"), std::string::npos);
  uint8_t out[nvm::kLscTableMax];
  EXPECT_EQ(p->GetLSC(out), 0u);  // no shading section: no grid
}

// The shading answer is the grid's check, so a memory without a grid (no
// section, a section refused for its size, or an unknown section version)
// answers 0 with nothing copied, where the other getters answer 1 for "no
// such section"; only a section whose flag is set and whose check code
// holds answers 1.
TEST_F(NvmColourSections, OnlyACheckedGridAnswersValid) {
  enum Section { kNone, kTooLarge, kUnknownVersion, kFlagClear, kWrongCrc, kGood };
  struct Case {
    char const* name;
    Section section;
    uint32_t want;
    bool copied;
  } const cases[] = {
      {"no shading section", kNone, 0, false},      {"grid too large", kTooLarge, 0, false},
      {"unknown version", kUnknownVersion, 0, false}, {"check flag clear", kFlagClear, 0, true},
      {"wrong check code", kWrongCrc, 0, true},     {"as made", kGood, 1, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationImage m = FormatTwoModule(44);
    size_t const at = 0x400;
    if (c.section != kNone) {
      m.U16(10, at);
      uint8_t const version = c.section == kUnknownVersion ? 9 : 2;
      m.U8(at, static_cast<uint8_t>(version << 2 | (c.section == kFlagClear ? 0 : 1)));
      m.U8(at + 2, 17);
      m.U8(at + 3, c.section == kTooLarge ? 20 : 13);
      for (size_t k = 4; k < 4 + 884; ++k) m.U8(at + k, static_cast<uint8_t>(k * 7));
      m.U8(at + 1, fixtures::Crc8(m.bytes.data() + at + 2, 886));
      if (c.section == kWrongCrc) m.U8(at + 1, static_cast<uint8_t>(m.bytes[at + 1] ^ 0x80));
    }
    auto p = Parse(m);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->SectionParser(kNvmColorShading) != nullptr, c.copied);
    std::vector<uint8_t> out(nvm::kLscTableMax + 1, 0xEE);
    EXPECT_EQ(p->GetLSC(out.data()), c.want);
    EXPECT_EQ(out[0], c.copied ? m.bytes[at + 4] : 0xEE);
    EXPECT_EQ(out[883], c.copied ? m.bytes[at + 4 + 883] : 0xEE);
    EXPECT_EQ(out[884], 0xEE);  // nothing past the grid
  }
}

TEST_F(NvmColourSections, TheVersionFourCheckPrintsOnlyForItsModule) {
  CalibrationImage m = PlainModule(35, 4);
  yomble::testing::Clear();
  auto p = Parse(m);
  EXPECT_NE(Printed().find("NOTE only name change to version 0x3"), std::string::npos);
  EXPECT_EQ(Printed().find("Unexpected build info for ColorAFCal"), std::string::npos);
  // A section of version 1 with byte 1 0x20 is no version-4 section at
  // all: no row, no correction line.
  m.U8(0x100, 1);
  m.U8(0x101, 0x20);
  yomble::testing::Clear();
  auto q = Parse(m);
  EXPECT_EQ(q->SectionParser(kNvmColorAFCal), nullptr);
  EXPECT_EQ(Printed().find("written incorrectly"), std::string::npos);
}

TEST_F(NvmColourSections, TheRevisionOneColourHackForcesVersionFourOnItsModuleOnly) {
  struct Case {
    uint8_t version;
    bool forced;
  } const cases[] = {{27, true}, {26, false}};
  for (Case const& c : cases) {
    CalibrationImage m = PlainModule(35, 1);
    CalibrationImage::Build b;
    b.revision = 2;
    b.project = 35;
    b.version = c.version;
    b.plant = 2;
    b.cameraBuild = 80;
    b.config = 82;
    m.BuildInfo(0x40, b);
    m.U8(0x101, '#');
    yomble::testing::Clear();
    auto p = Parse(m);
    EXPECT_NE(Printed().find("ParseData hack for C5052 QJ-R"), std::string::npos);
    EXPECT_EQ(Printed().find("Forcing V4 version of ColorAFCal parser") != std::string::npos, c.forced);
    EXPECT_EQ(Printed().find("Unexpected build info for ColorAFCal") != std::string::npos, !c.forced);
    EXPECT_EQ(p->SectionParser(kNvmColorAFCal) != nullptr, c.forced) << int(c.version);
  }
}

TEST_F(NvmColourSections, ASystemConfigurationBlockBeforeTheMemorysOwnParse) {
  struct Case {
    uint8_t revision;
    char const* text;
  } const cases[] = {{2, "NVM header and syscfg header V2 miss match"}, {9, "syscfg header revision invalid"}};
  for (Case const& c : cases) {
    CalibrationImage m = FormatTwoModule(44);
    m.U8(2, c.revision);
    CNVMParserDualCamera p("RearNVM", nullptr, m.bytes.data(), m.bytes.size());
    yomble::testing::Clear();
    EXPECT_EQ(p.ParseSyscfgData(m.bytes.data()), 0u);
    EXPECT_NE(Printed().find(c.text), std::string::npos) << c.text;
    EXPECT_EQ(p.SectionParser(kNvmBuildInfo) != nullptr, c.revision == 2);
  }
}

TEST_F(NvmColourSections, TheSagFitAndTheDualReCalibration) {
  auto* colour = PlainSagSection(44);
  ASSERT_NE(colour, nullptr);
  sApsCalData aps{};
  Charts(aps, 0);
  EXPECT_EQ(colour->GetAPSCalFromColorAFCal(&aps), 0u);  // project 44 has peak limits
  EXPECT_FLOAT_EQ(aps.vcmSagUmStereo, 12.0f);
  EXPECT_EQ(aps.vcmSagUm, 7.5f);
  EXPECT_EQ(aps.afPeakLimits[0], 0x0410);
  // Four equal codes: the fit is left as it was.
  for (int k = 0; k < 5; ++k) aps.chartAFCode[k] = 5;
  aps.vcmSagUmStereo = -3.0f;
  colour->GetAPSCalFromColorAFCal(&aps);
  EXPECT_EQ(aps.vcmSagUmStereo, -3.0f);
  EXPECT_NE(Printed().find("invalid divisor"), std::string::npos);

  // The re-calibration of format 2 version 1 through a revision-2 memory.
  CalibrationImage r = FormatTwoModule(44);
  r.U16(18, 0x300);
  r.U8(0x300, 1);
  r.U16(0x302, 0x0400);
  r.U16(0x304, 0x0500);
  r.F16(0x30A, 0.5f);
  auto q = Parse(r);
  sDualColorReCalData dual{};
  ASSERT_EQ(q->GetDualColorReCalData(&dual), 0u);
  EXPECT_EQ(dual.mode, 1u);
  EXPECT_EQ(dual.rg[0], 0x2000);
  EXPECT_EQ(dual.bg[0], 0x2800);
  EXPECT_EQ(dual.aeRatio[0], 0.5f);
  EXPECT_EQ(dual.rg[1], 0);
  sOisCalData ois{};
  q->GetOISCalData(&ois);  // the colour section's resonance values (zero here)
  EXPECT_EQ(ois.resFreq[0], 0.0f);
}

// A plain section on project 26 fits the codes less 1024 and, with flag
// bit 2 clear, takes the fit as its sag; without a fit (four equal codes)
// the stored sag stays and the fit's field keeps the caller's value.
TEST_F(NvmColourSections, AProject26SagTakesTheFitOnlyWhenThereIsOne) {
  auto* colour = PlainSagSection(26);
  ASSERT_NE(colour, nullptr);
  struct Case {
    uint8_t flags;
    bool fit;
    float sag, stereo;
  } const cases[] = {{0, true, 12.0f, 12.0f}, {4, true, 7.5f, 12.0f}, {0, false, 7.5f, -3.0f}};
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags " << int(c.flags) << " fit " << c.fit);
    yomble::testing::Clear();
    sApsCalData aps{};
    Charts(aps, 1024);
    if (!c.fit)
      for (int16_t& code : aps.chartAFCode) code = 1024 + 5;
    aps.apsItemFlags = c.flags;
    aps.vcmSagUmStereo = -3.0f;
    EXPECT_EQ(colour->GetAPSCalFromColorAFCal(&aps), 0u);  // project 26 has peak limits
    EXPECT_FLOAT_EQ(aps.vcmSagUm, c.sag);
    EXPECT_FLOAT_EQ(aps.vcmSagUmStereo, c.stereo);
    EXPECT_EQ(Printed().find("GetAPSCalFromColorAFCal: invalid divisor") != std::string::npos, !c.fit) << Printed();
  }
}

// The answer of the position-sensing values is the peak limits' answer: a
// project without peak limits answers 1 with the limits zero.
TEST_F(NvmColourSections, ThePositionSensingAnswerIsThePeakLimitsAnswer) {
  CalibrationImage m = PlainModule(27);
  auto p = Parse(m);
  auto* colour = static_cast<CNVMParserColorAFCalBase*>(p->SectionParser(kNvmColorAFCal));
  ASSERT_NE(colour, nullptr);
  sApsCalData aps{};
  aps.afPeakLimits[0] = 9;
  EXPECT_EQ(colour->GetAPSCalFromColorAFCal(&aps), 1u);
  EXPECT_EQ(aps.afPeakLimits[0], 0);
  EXPECT_EQ(colour->GetAPSCalFromColorAFCal(nullptr), 1u);
}

// Each section class names itself in its creation line.
TEST_F(NvmColourSections, CreationLinesNameTheirClass) {
  struct Case {
    uint8_t revision;
    size_t word;
    uint8_t first;
    char const* line;
  } const cases[] = {
      {1, 12, 33 << 2, "CNVMParserColorShadingV1 pColorShading = "},
      {1, 12, 34 << 2, "CNVMParserColorShadingV2::CNVMParserColorShadingV2 pColorShading = "},
      {2, 10, 1 << 2, "CNVMParserColorShading_H2V1 pColorShading = "},
      {2, 38, 1 << 2, "CNVMParserOverrideCal_H2V1 pOverrideCal = "},
      {2, 18, 1, "CNVMParserColorReCal_H2V1 pDualColorReCal = "},
  };
  for (Case const& c : cases) {
    CalibrationImage m(2048);
    m.Sectioned(c.revision);
    m.U16(c.word, 0x100);
    m.U8(0x100, c.first);
    auto p = Parse(m);
    EXPECT_NE(Printed().find(c.line), std::string::npos) << c.line << "\n" << Printed();
    yomble::testing::Clear();
  }
  // The revision-1 dual header's override and re-calibration sections.
  CalibrationImage r1(2048);
  r1.Sectioned(1);
  r1.DualHeader(0x600, {1, 0, 0x300, 0x400, 0, 0, 0});
  r1.U8(0x300, 3);
  r1.U8(0x400, 2 << 2);
  auto p = Parse(r1);
  EXPECT_NE(Printed().find("CNVMParserColorReCalV3 pDualColorReCal = "), std::string::npos) << Printed();
  EXPECT_NE(Printed().find("CNVMParserOverrideCalV2 pOverrideCal = "), std::string::npos) << Printed();
}

// The resonance values of the colour and focus section: four half floats
// at 52 in the plain form and at 56 in the format-2 form; the format-2
// sag at 64.
TEST_F(NvmColourSections, ResonanceAndSagAtTheirFormsOffsets) {
  struct Case {
    bool formatTwo;
    size_t at;
  } const cases[] = {{false, 52}, {true, 56}};
  for (Case const& c : cases) {
    CalibrationImage m = c.formatTwo ? FormatTwoModule(44) : PlainModule(44);
    for (size_t k = 0; k < 8; ++k) m.F16(0x100 + 50 + 2 * k, 100.0f + static_cast<float>(k));
    m.F16(0x100 + (c.formatTwo ? 64 : 60), c.formatTwo ? 6.5f : 2.5f);
    auto p = Parse(m);
    auto* colour = static_cast<CNVMParserColorAFCalBase*>(p->SectionParser(kNvmColorAFCal));
    ASSERT_NE(colour, nullptr);
    sOisCalData ois{};
    colour->GetOISCalFromColorAFCal(&ois);
    float const first = 100.0f + static_cast<float>((c.at - 50) / 2);
    EXPECT_EQ(ois.resFreq[0], first) << c.at;
    EXPECT_EQ(ois.resQ[0], first + 1.0f) << c.at;
    EXPECT_EQ(ois.resFreq[1], first + 2.0f) << c.at;
    EXPECT_EQ(ois.resQ[1], first + 3.0f) << c.at;
    sApsCalData aps{};
    colour->GetAPSCalFromColorAFCal(&aps);
    EXPECT_EQ(aps.vcmSagUm, c.formatTwo ? 6.5f : 2.5f);
  }
}

// The plain re-calibration section (behind a first-revision dual header)
// takes its exposure ratio at byte 6; the format-2 one at byte 10.
TEST_F(NvmColourSections, ReCalibrationExposureRatioByForm) {
  CalibrationImage r1(2048);
  r1.Sectioned(1);
  r1.DualHeader(0x600, {1, 0, 0x300, 0, 0, 0, 0});
  r1.U8(0x300, 3);
  r1.U16(0x302, 0x0400);
  r1.U16(0x304, 0x0500);
  r1.F16(0x306, 0.25f);
  r1.F16(0x308, 8.0f);
  r1.F16(0x30A, 0.5f);
  auto p = Parse(r1);
  sDualColorReCalData dual{};
  ASSERT_EQ(p->GetDualColorReCalData(&dual), 0u);
  EXPECT_EQ(dual.mode, 1u);
  EXPECT_EQ(dual.rg[0], 0x2000);
  EXPECT_EQ(dual.bg[0], 0x2800);
  EXPECT_EQ(dual.aeRatio[0], 0.25f);
}

// A second-version plain shading section needs 888 bytes: one byte short
// of the image's end and it is refused (its getter would read past it).
TEST_F(NvmColourSections, APlainShadingSectionThatDoesNotFitIsRefused) {
  for (size_t room : {887u, 888u}) {
    CalibrationImage m(0x400 + room);
    m.Sectioned(1);
    m.U16(12, 0x400);
    m.U8(0x400, 34 << 2);
    auto p = Parse(m);
    EXPECT_EQ(p->SectionParser(kNvmColorShading) != nullptr, room == 888u) << room;
    std::vector<uint8_t> lsc(nvm::kLscTableMax);
    p->GetLSC(lsc.data());
  }
}

}  // namespace
