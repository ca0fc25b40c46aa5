// The position-sensing and stabilisation sections through the sectioned
// parser: layouts by version, project rules, the resonance-quality
// correction, the end values, the hall-to-drive alignment and the
// conversions against values worked out by hand, versions that repeat an
// older one, zero divisors, and sections too short for their version.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calibration_image.h"
#include "camera/nvm_parser_dual.h"
#include "camera/nvm_section_aps.h"
#include "camera/nvm_section_vusk.h"
#include "nvm_test_support.h"

namespace {

using fixtures::CalibrationImage;

constexpr size_t kAps = 0x100, kVusk = 0x400, kReCal = 0x700;

class NvmApsVusk : public nvm::testing::NvmTest {
 protected:
  std::unique_ptr<CNVMParserDualCamera> Parse(CalibrationImage const& m) {
    return std::unique_ptr<CNVMParserDualCamera>(static_cast<CNVMParserDualCamera*>(
        CNVMParserDualCamera::IsSupported("RearSensorNVMV2", nullptr, m.bytes.data(), m.bytes.size(), 0x337)));
  }
  // The APS record the parser gives, from a record of `fill` bytes.
  sApsCalData Aps(CalibrationImage const& m, uint8_t fill = 0xA5, uint32_t* status = nullptr) {
    auto p = Parse(m);
    sApsCalData a;
    std::memset(&a, fill, sizeof a);
    uint32_t const s = p->GetAPSCalData(&a, kApsSourceDefault);
    if (status) *status = s;
    return a;
  }
  sOisCalData Ois(CalibrationImage const& m, uint8_t fill = 0) {
    auto p = Parse(m);
    sOisCalData o;
    std::memset(&o, fill, sizeof o);
    EXPECT_EQ(p->GetOISCalData(&o), 0u);
    return o;
  }
};

// A revision-2 memory (format-2 sections) of a module.
CalibrationImage FormatTwo(uint16_t project, uint8_t projectVersion = 0x10, uint8_t build = 0x30, uint8_t plant = 1,
                           uint16_t partWord = 0x1000) {
  CalibrationImage m;
  m.Sectioned(2);
  m.U16(6, 0x40);
  m.BuildInfoH2(0x40, 2, project, projectVersion, plant, build, 1, partWord);
  return m;
}

// A revision-1 memory (format-1 sections).
CalibrationImage FormatOne(uint8_t project, uint8_t projectVersion = 0x19, uint8_t build = 0x30, uint8_t plant = 1,
                           uint8_t actuator = 1) {
  CalibrationImage m;
  m.Sectioned(1);
  CalibrationImage::Build b;
  b.revision = 2;
  b.project = project, b.version = projectVersion, b.cameraBuild = build, b.plant = plant, b.actuator = actuator;
  m.BuildInfo(0x40, b);
  return m;
}

// The APS common section at header word 24 (both header revisions 1 and 2).
void ApsSection(CalibrationImage& m, uint8_t version) {
  m.U16(24, kAps);
  m.U8(kAps, version);
}

void VuskSection(CalibrationImage& m, uint8_t byte0, float hallX = 0.0f, float hallY = 90.0f);

// ---------------------------------------------------------------- APS

TEST_F(NvmApsVusk, ResonanceQualityCorrectionByProjectAndQuality) {
  struct Case {
    uint8_t version;  // format 2
    uint16_t project;
    float q;
    float numerator;  // 0: no correction (1.0)
  } const cases[] = {
      {2, 0x2c, 0.9f, 0.85f}, {2, 0x2c, 0.97f, 0.0f}, {2, 0x36, 1.0f, 0.91f}, {2, 0x36, 0.7f, 0.0f},
      {3, 0x2c, 0.9f, 0.85f}, {19, 0x36, 1.0f, 0.91f}, {16, 0x2c, 0.76f, 0.85f}, {7, 0x40, 0.9f, 0.0f},
      // Just past each bound: the half floats 0.9551 and 1.0547.
      {2, 0x2c, 0.955f, 0.0f}, {2, 0x2c, 0.949f, 0.85f}, {2, 0x36, 1.045f, 0.91f}, {2, 0x36, 1.055f, 0.0f},
  };
  for (Case const& c : cases) {
    CalibrationImage m = FormatTwo(c.project);
    ApsSection(m, c.version);
    size_t const saddle = c.version == 2 || c.version == 7 ? 296 : c.version == 19 ? 268 : 304;
    m.F16(kAps + saddle, c.q);
    sApsCalData const a = Aps(m);
    float const q = a.afResQSaddle;
    EXPECT_NEAR(q, c.q, 1e-3) << int(c.version);
    float const expected = c.numerator == 0.0f ? 1.0f : c.numerator / q;  // over the stored half float
    EXPECT_FLOAT_EQ(a.afResQCorrection, expected) << int(c.version) << " " << c.project;
    EXPECT_EQ(a.sectionFlagB, 1);
  }
  // Format 1 version 8: projects 0x23 and 0x2c only, and below 0.95.
  for (uint8_t project : {0x23, 0x2c, 0x17}) {
    CalibrationImage m = FormatOne(project);
    ApsSection(m, 8);
    m.F16(kAps + 310, 0.875f);
    sApsCalData const a = Aps(m);
    bool const corrected = project != 0x17;
    EXPECT_FLOAT_EQ(a.afResQCorrection, corrected ? static_cast<float>(0.85 / 0.875) : 1.0f) << int(project);
    EXPECT_EQ(a.sectionFlagB, corrected ? 1 : 0xA5);
  }
}

// The same few fields at their offsets in each base layout.
TEST_F(NvmApsVusk, FieldsAtTheirOffsetsInEachLayout) {
  struct Case {
    bool formatTwo;
    uint8_t version;
    size_t colourCode1, bzPos, vcm, p, q, fullTopDac, deltaA1;
  } const cases[] = {
      {false, 6, 34, 103, 268, 280, 295, 0, 115},   {false, 7, 34, 103, 268, 280, 295, 298, 115},
      {true, 2, 32, 91, 254, 266, 281, 284, 103},   {true, 3, 32, 99, 262, 274, 289, 292, 111},
      {true, 19, 32, 99, 226, 238, 253, 256, 111},  {true, 17, 32, 99, 262, 274, 289, 292, 111},
  };
  for (Case const& c : cases) {
    CalibrationImage m = c.formatTwo ? FormatTwo(0x2c) : FormatOne(0x23);
    ApsSection(m, c.version);
    m.U8(kAps + 2, 0x42);
    m.U8(kAps + 10, 0x12), m.U8(kAps + 11, 0x34);
    m.U16(kAps + 18, 0xFF38);  // -200 / 65336
    m.U16(kAps + c.colourCode1, 0xFFFE);
    m.F16(kAps + c.bzPos, 4.5f);
    for (size_t k = 0; k < 4; ++k) m.F24(kAps + c.vcm + 3 * k, 1.0f + static_cast<float>(k));
    m.F24(kAps + c.p, 0.125f);
    m.F24(kAps + c.q, 8.0f);
    if (c.fullTopDac) m.U16(kAps + c.fullTopDac, 777);
    m.F24(kAps + c.deltaA1, 0.25f);
    m.F24(kAps + c.deltaA1 + 3, -0.5f);
    sApsCalData const a = Aps(m);
    SCOPED_TRACE(int(c.version));
    EXPECT_EQ(a.apsCalibrationOption, 0x42);
    EXPECT_EQ(a.apsCurrentBiasReg, 0x1234);
    EXPECT_EQ(a.pflChartDistance, 65336.0f);
    EXPECT_EQ(a.colorAFCode[0], -200.0f);
    EXPECT_EQ(a.colorAFCode[1], -2.0f);
    EXPECT_EQ(a.pAps_B_zPos, 4.5f);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a.aps_vcm_c_mAum[k], 1.0f + static_cast<float>(k));
    EXPECT_EQ(a.vcmSensitivityInv, 0.125f);
    EXPECT_EQ(a.vcmSensitivity, 8.0f);
    EXPECT_EQ(a.vcmSensitivityHP, 8.0f);
    if (c.fullTopDac) {
      EXPECT_EQ(a.aps_topFullLinearRegionDAC, 777);
    }
    // A1 and A2 are the array's first two elements, where the focus
    // actuator drivers read them (as the fixed layouts store them).
    EXPECT_EQ(a.APS_Delta_A[0], 0.25f);
    EXPECT_EQ(a.APS_Delta_A[1], -0.5f);
    uint32_t third;
    std::memcpy(&third, &a.APS_Delta_A[2], sizeof third);
    EXPECT_EQ(third, 0xA5A5A5A5u);  // not written: as the caller had it
    static constexpr float kCharts[5] = {400.0f, 700.0f, 1000.0f, 1000.0f, 2000.0f};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(a.chartDistance[k], kCharts[k]);
  }
}

TEST_F(NvmApsVusk, ControllersByProjectVersionAndBuild) {
  struct Case {
    bool formatTwo;
    uint8_t version;
    uint16_t project;
    uint8_t projectVersion, build, actuator;
    uint32_t cv, il, idol;
    float chart;
    char const* error;  // a line the call prints, or null
  } const cases[] = {
      {false, 7, 0x17, 0x19, 0x30, 1, 8, 23, 23, 100.0f, nullptr},
      {false, 7, 0x24, 0x19, 0x31, 1, 9, 17, 23, 400.0f, nullptr},
      {false, 7, 0x23, 0x19, 0x51, 1, 12, 23, 23, 100.0f, nullptr},
      {false, 7, 0x23, 0x19, 0x51, 2, 14, 23, 23, 100.0f, nullptr},
      {false, 7, 0x2c, 0x19, 0x40, 1, 15, 16, 18, 100.0f, nullptr},
      {false, 7, 0x2c, 0x19, 0x42, 1, 23, 23, 23, 100.0f, "Unsupport QJ build 0x42"},
      {false, 7, 0x2c, 0x1b, 0x77, 1, 15, 16, 18, 100.0f, nullptr},
      {false, 7, 0x2c, 0x1a, 0x30, 1, 23, 23, 23, 100.0f, "Unsupport QJ project version 0x1a"},
      {false, 7, 0x40, 0x19, 0x30, 1, 23, 23, 23, 0.0f, "Unsupport project 0x40"},
      {false, 9, 0x17, 0x19, 0x30, 1, 8, 23, 23, 100.0f, "Unsupport project 0x17"},
      {true, 2, 0x36, 0x10, 0x30, 1, 15, 21, 20, 400.0f, nullptr},
      {true, 3, 0x2c, 0x15, 0x30, 1, 15, 22, 19, 100.0f, nullptr},
      {true, 3, 0x2c, 0x11, 0x30, 1, 23, 23, 23, 100.0f, "Unsupport QL project version 0x11"},
      {true, 19, 0x17, 0x10, 0x30, 1, 23, 23, 23, 0.0f, "Unsupport project 0x17"},
  };
  for (Case const& c : cases) {
    CalibrationImage m = c.formatTwo ? FormatTwo(c.project, c.projectVersion, c.build, 1,
                                                 static_cast<uint16_t>(c.actuator << 12))
                                     : FormatOne(static_cast<uint8_t>(c.project), c.projectVersion, c.build, 1,
                                                 c.actuator);
    ApsSection(m, c.version);
    yomble::testing::Clear();
    uint32_t status = 9;
    sApsCalData const a = Aps(m, 0xA5, &status);
    SCOPED_TRACE(std::to_string(c.version) + " project " + std::to_string(c.project));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(a.controllerVersion, c.cv);
    EXPECT_EQ(a.controllerVersionIL, c.il);
    EXPECT_EQ(a.controllerVersionIDOL, c.idol);
    EXPECT_EQ(a.afChartDistance, c.chart);
    if (c.error) {
      EXPECT_NE(Printed().find(c.error), std::string::npos) << Printed();
    }
    EXPECT_NE(Printed().find("Loading bracket cal"), std::string::npos);
  }
}

TEST_F(NvmApsVusk, AnUnsupportedProjectIsLoggedOncePerParser) {
  CalibrationImage m = FormatTwo(0x40);
  ApsSection(m, 3);
  VuskSection(m, 5);
  auto p = Parse(m);
  auto count = [](std::string const& text, std::string const& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  yomble::testing::Clear();
  for (int frame = 0; frame < 3; ++frame) {
    sApsCalData a{};
    sOisCalData o{};
    EXPECT_EQ(p->GetAPSCalData(&a, kApsSourceDefault), 0u);
    EXPECT_EQ(p->GetOISCalData(&o), 0u);
    EXPECT_EQ(a.controllerVersion, 23u);
    EXPECT_EQ(o.controllerVersion, 26u);
  }
  EXPECT_EQ(count(Printed(), "GetAPSCalData: Unsupport project 0x40"), 1u) << Printed();
  EXPECT_EQ(count(Printed(), "GetOISCalData: Unsupport project 0x40"), 1u);
  // The conversions' zero axis scale is reported on every call.
  EXPECT_EQ(count(Printed(), "invalid divisor"), 3u);
}

TEST_F(NvmApsVusk, TemperatureOffsetOfProject0x24ByPlantAndBuild) {
  struct Case {
    uint8_t plant, build;
    float offset;
  } const cases[] = {{1, 0x31, 2.25f}, {1, 0x30, 0.0f}, {1, 0x21, 2.25f}, {1, 0x22, 0.0f},
                     {1, 0x41, 0.0f},  {2, 0x31, 0.0f}, {1, 0x61, 0.0f}};
  for (Case const& c : cases) {
    CalibrationImage m = FormatOne(0x24, 0x19, c.build, c.plant);
    ApsSection(m, 7);
    sApsCalData const a = Aps(m);
    EXPECT_EQ(a.EFL_Temp_Delta_Offset, c.offset) << int(c.plant) << " " << int(c.build);
    EXPECT_EQ(a.controllerVersionIL, 17u);
  }
}

TEST_F(NvmApsVusk, VersionSixLeavesAnUnknownProjectAsTheCallerHadIt) {
  CalibrationImage m = FormatOne(0x2c);
  ApsSection(m, 6);
  m.U8(kAps + 10, 0x12), m.U8(kAps + 11, 0x34);
  for (size_t k = 0; k < 6; ++k) m.F24(kAps + 196 + 3 * k, 2.0f);
  sApsCalData const a = Aps(m, 0x11);
  EXPECT_EQ(a.apsCurrentBiasReg, 0x1111);
  EXPECT_EQ(a.controllerVersion, 0x11111111u);
  std::vector<uint8_t> untouched(sizeof a.oisInterWide, 0x11);
  EXPECT_EQ(std::memcmp(a.oisInterWide, untouched.data(), untouched.size()), 0);
  EXPECT_EQ(a.afChartDistance, 0.0f);
}

TEST_F(NvmApsVusk, InteractionSetsInNormalAndSwappedOrder) {
  struct Case {
    uint8_t version, project, projectVersion, build;
    bool swapped;
  } const cases[] = {
      {7, 0x19, 0x19, 0x30, false}, {7, 0x19, 0x0e, 0x31, true}, {7, 0x24, 0x19, 0x30, true},
      {6, 0x18, 0x19, 0x30, true},  {6, 0x17, 0x19, 0x30, false},
  };
  for (Case const& c : cases) {
    CalibrationImage m = FormatOne(c.project, c.projectVersion, c.build);
    ApsSection(m, c.version);
    for (size_t set = 0; set < 4; ++set)
      for (size_t k = 0; k < 6; ++k) m.F24(kAps + 196 + 18 * set + 3 * k, static_cast<float>(10 * (set + 1) + k));
    m.F24(kAps + 184, 6.0f), m.F24(kAps + 187, 7.0f);
    sApsCalData const a = Aps(m);
    SCOPED_TRACE(int(c.version) * 1000 + c.project);
    float const wideFirst = c.swapped ? 30.0f : 10.0f, teleFirst = c.swapped ? 10.0f : 30.0f;
    EXPECT_EQ(a.oisInterWide[0], wideFirst);
    EXPECT_EQ(a.oisInterWide[8], wideFirst + 10.0f);
    EXPECT_EQ(a.oisInterTele[5], teleFirst + 5.0f);
    EXPECT_EQ(a.oisInterTele[13], teleFirst + 15.0f);
    EXPECT_EQ(a.oisInterWide[6], 6.0f);
    EXPECT_EQ(a.oisInterWide[7], 7.0f);
  }
}

TEST_F(NvmApsVusk, EndValuesExchangedOrTakenFromTheMemory) {
  // Projects 0x17 and 0x18, build 0x30, plant 2, byte 3 bit 7 clear: P and Q exchange.
  for (uint8_t byte3 : {0x00, 0x80}) {
    CalibrationImage m = FormatOne(0x17, 0x19, 0x30, 2);
    ApsSection(m, 7);
    m.U8(kAps + 3, byte3);
    m.F24(kAps + 280, 0.25f);
    m.F24(kAps + 295, 4.0f);
    sApsCalData const a = Aps(m);
    EXPECT_EQ(a.vcmSensitivityInv, byte3 ? 0.25f : 4.0f);
    EXPECT_EQ(a.vcmSensitivity, byte3 ? 4.0f : 0.25f);
    EXPECT_EQ(a.apsItemFlags, byte3);
  }
  // Project 0x19, build 0x30: the four values and the sensitivity at 1224 of the memory.
  for (size_t size : {4096u, 1239u, 1238u}) {
    CalibrationImage m = FormatOne(0x19, 0x19, 0x30);
    m.bytes.resize(size);
    ApsSection(m, 7);
    m.F24(kAps + 280, 0.25f);
    for (size_t k = 0; k < 4; ++k) m.F24(kAps + 283 + 3 * k, -1.0f);
    if (size >= 1239) {  // the block ends at byte 1238
      for (size_t k = 0; k < 4; ++k) m.F24(1224 + 3 * k, 5.0f + static_cast<float>(k));
      m.F24(1236, 9.0f);
    }
    yomble::testing::Clear();
    sApsCalData const a = Aps(m, 0x00);
    EXPECT_EQ(a.vcmSensitivityInv, 0.25f);
    if (size >= 1239) {
      EXPECT_EQ(a.aps_vcm_c_ummA[3], 8.0f);
      EXPECT_EQ(a.vcmSensitivity, 9.0f);
    } else {
      // A memory too short for the block: the values stay, with an error line.
      EXPECT_EQ(a.aps_vcm_c_ummA[3], 0.0f);
      EXPECT_NE(Printed().find("has no sensitivity block"), std::string::npos);
    }
  }
}

TEST_F(NvmApsVusk, VersionsThatRepeatAnOlderOneGiveTheSameRecord) {
  struct Case {
    bool formatTwo;
    uint16_t project;
    uint8_t older, newer;
  } const cases[] = {{true, 0x2c, 16, 17}, {true, 0x36, 16, 18}, {false, 0x23, 8, 9}, {false, 0x2c, 8, 9}};
  for (Case const& c : cases) {
    sApsCalData got[2];
    for (int n = 0; n < 2; ++n) {
      CalibrationImage m = c.formatTwo ? FormatTwo(c.project, 0x10, 0x30, 11) : FormatOne(static_cast<uint8_t>(c.project));
      for (size_t k = 1; k < 360; ++k) m.U8(kAps + k, static_cast<uint8_t>(k * 7 + 3));
      ApsSection(m, n ? c.newer : c.older);
      got[n] = Aps(m, 0x5A);
    }
    EXPECT_EQ(std::memcmp(&got[0], &got[1], sizeof got[0]), 0) << int(c.older) << " " << int(c.newer);
  }
}

// Each version's record names the module's camera project as its
// calibration version and the base layout it is read in as its
// sub-version; one memory read twice (through one parser and through a
// second one) gives one record.
TEST_F(NvmApsVusk, CalibrationVersionIsTheProjectAndTheBaseLayout) {
  struct Case {
    bool formatTwo;
    uint16_t project;
    uint8_t version, subVersion;
  } const cases[] = {
      {false, 0x17, 6, 6},   {false, 0x23, 7, 7},  {false, 0x2c, 8, 7},  {false, 0x24, 9, 7},
      {false, 0x23, 16, 7},  {true, 0x2c, 2, 2},   {true, 0x36, 3, 3},   {true, 0x2c, 7, 2},
      {true, 0x36, 16, 3},   {true, 0x2c, 17, 3},  {true, 0x2c, 18, 3},  {true, 0x36, 19, 19},
      {true, 0x40, 3, 3},  // a project no rule knows still names itself
  };
  for (Case const& c : cases) {
    CalibrationImage m = c.formatTwo ? FormatTwo(c.project) : FormatOne(static_cast<uint8_t>(c.project));
    for (size_t k = 1; k < 360; ++k) m.U8(kAps + k, static_cast<uint8_t>(k * 11 + 5));
    ApsSection(m, c.version);
    auto p = Parse(m);
    sApsCalData got[3];
    std::memset(got, 0x5A, sizeof got);
    for (int n = 0; n < 2; ++n) EXPECT_EQ(p->GetAPSCalData(&got[n], kApsSourceDefault), 0u);
    got[2] = Aps(m, 0x5A);
    SCOPED_TRACE(std::to_string(c.formatTwo ? 2 : 1) + " " + std::to_string(c.version));
    EXPECT_EQ(got[0].calibrationVersion, c.project);
    EXPECT_EQ(got[0].calibrationSubVersion, c.subVersion);
    EXPECT_EQ(std::memcmp(&got[0], &got[1], sizeof got[0]), 0);
    EXPECT_EQ(std::memcmp(&got[0], &got[2], sizeof got[0]), 0);
  }
}

TEST_F(NvmApsVusk, ModuleCorrectionOfTheHighTemperatureValue) {
  for (uint8_t plant : {11, 1}) {
    CalibrationImage m = FormatTwo(0x2c, 0x10, 0x30, plant);
    ApsSection(m, 7);
    m.F16(kAps + 112, 33.0f);  // the coil temperature of the version-2 layout
    m.F16(kAps + 334, 66.0f);  // its own place
    sApsCalData const a = Aps(m);
    EXPECT_EQ(a.viscoHighTempValue, plant == 11 ? 33.0f : 66.0f);
    EXPECT_EQ(a.apsModelOption, 1);
    EXPECT_EQ(a.viscoElasticEnable, 1);
  }
}

TEST_F(NvmApsVusk, FormatTwoVersionOneFillsNothing) {
  CalibrationImage m = FormatTwo(0x2c);
  ApsSection(m, 1);
  uint32_t status = 9;
  sApsCalData const a = Aps(m, 0x3C, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(a.controllerVersion, 0x3C3C3C3Cu);
  EXPECT_EQ(a.cameraModule, 0x3C);
  EXPECT_EQ(a.calibrationVersion, 0x3C);
  EXPECT_EQ(a.calibrationSubVersion, 0x3C);
}

// ---------------------------------------------------------------- stabilisation

// A format-2 stabilisation section whose values give round numbers: fudge
// 0.5, drive gains 2 and 3, hall gains 4 and 8, kept values 0.5 and 0.25.
void VuskSection(CalibrationImage& m, uint8_t byte0, float hallX, float hallY) {
  m.U16(m.bytes[2] == 1 ? 22 : 14, kVusk);
  size_t const s = kVusk;
  m.U8(s, byte0);
  m.U8(s + 2, 0x12), m.U8(s + 3, 0x34);
  m.U8(s + 4, 7), m.U8(s + 5, 9);
  m.F16(s + 6, 0.5f);
  m.F16(s + 8, 2.0f), m.F16(s + 10, 3.0f);
  m.F32(s + 12, 0.0f), m.F32(s + 16, 90.0f);
  m.F16(s + 24, 1.5f), m.F16(s + 26, -0.5f);
  m.F16(s + 28, 4.0f), m.F16(s + 30, 8.0f);
  m.F32(s + 36, hallX), m.F32(s + 40, hallY);
  m.F16(s + 48, 0.5f), m.F16(s + 54, 0.25f);  // kept when not swapped
  m.F16(s + 52, 0.5f), m.F16(s + 50, 0.25f);  // kept when swapped
  m.U8(s + 77, 3);
}

TEST_F(NvmApsVusk, ConversionsWorkedOutByHand) {
  CalibrationImage m = FormatTwo(0x2c);
  VuskSection(m, 5);
  sOisCalData const o = Ois(m);
  // k = 1.4 (single), f = 0.5, w = (0.5, 0.25), signs +1.
  double const k = 1.4f;
  EXPECT_EQ(o.calFudgeFactor, 0.5f);
  EXPECT_EQ(o.micronsToB[0], static_cast<int16_t>(2.0 / 0.5 / k * 256.0));  // 731
  EXPECT_EQ(o.micronsToB[1], static_cast<int16_t>(3.0 / 0.5 / k * 256.0));  // 1097
  EXPECT_EQ(o.hToMicrons[0], static_cast<int32_t>(k * 65536.0 / (8.0 * 0.5)));
  EXPECT_EQ(o.hToMicrons[1], static_cast<int32_t>(k * 65536.0 / (16.0 * 0.25)));
  EXPECT_NEAR(o.emCoupling[0], 65536, 1);   // 8 / 4 x 0.5
  EXPECT_NEAR(o.emCoupling[1], 131072, 1);  // 16 / 6 x 0.75
  EXPECT_FLOAT_EQ(o.hToBScaling[0], 1.0f);
  EXPECT_FLOAT_EQ(o.hToBScaling[1], 1.5f);
  EXPECT_FLOAT_EQ(o.emCorrection[0], 1.0f);
  EXPECT_FLOAT_EQ(o.emCorrection[1], 3.0f);
  EXPECT_FLOAT_EQ(o.radiansFromXtoH[1], 1.5707964f);
  EXPECT_FLOAT_EQ(o.radiansFromXtoB[1], 1.5707964f);
  EXPECT_EQ(o.neutralHallPosition[0], 384);
  EXPECT_EQ(o.neutralHallPosition[1], -128);
  EXPECT_EQ(o.hallOffsetTrim[0], 7);
  EXPECT_EQ(o.vuskHallSpinMode, 3);
  EXPECT_EQ(o.controllerVersion, 22u);
  EXPECT_EQ(o.contactHardStopMargin, 25);
  EXPECT_EQ(o.flags & 0x7B, 0x68);  // bits 3, 5, 6; no quad set, not swapped
  EXPECT_GE(o.hardStopPX, 23040);
  EXPECT_LE(o.hardStopNX, -23040);
  EXPECT_GE(o.contactHardStopPY, 23040);
  // The hall bias register through the APS record.
  sApsCalData a{};
  auto p = Parse(m);
  p->GetAPSCalData(&a, kApsSourceDefault);
  EXPECT_EQ(a.oisBiasReg, 0x1234);
}

TEST_F(NvmApsVusk, HallAxesTurnedByTwentyDegreesOrMoreSwap) {
  struct Case {
    float hallX, hallY;
    bool swapped;
  } const cases[] = {{19.0f, 109.0f, false}, {25.0f, 115.0f, true}};
  for (Case const& c : cases) {
    CalibrationImage m = FormatTwo(0x2c);
    VuskSection(m, 5, c.hallX, c.hallY);
    sOisCalData const o = Ois(m);
    SCOPED_TRACE(c.hallX);
    EXPECT_EQ((o.flags >> 4) & 1, c.swapped ? 1 : 0);
    double const k = 1.4f;
    if (c.swapped) {
      // Gains (8, 4) after the flip, kept values from bytes 52 and 50,
      // first sign -1 (cos 115 < 0): hall X angle - 180.
      EXPECT_EQ(o.signHx[0], -1);
      EXPECT_EQ(o.signHx[1], 1);
      EXPECT_EQ(o.hToMicrons[0], static_cast<int32_t>(k * 65536.0 / (16.0 * 0.5)));
      EXPECT_EQ(o.hToMicrons[1], static_cast<int32_t>(k * 65536.0 / (8.0 * 0.25)));
      EXPECT_FLOAT_EQ(o.radiansFromXtoH[0], static_cast<float>((115.0 - 180.0) * 3.141592653589793 / 180.0));
      EXPECT_EQ(o.neutralHallPosition[0], 128);  // (-0.5 x 256) x -1
      EXPECT_EQ(o.neutralHallPosition[1], 384);
    } else {
      EXPECT_EQ(o.signHx[0], 1);
      EXPECT_EQ(o.hToMicrons[0], static_cast<int32_t>(k * 65536.0 / (8.0 * 0.5)));
    }
  }
}

TEST_F(NvmApsVusk, FudgeFactorFromTheSectionOrTheReCalibration) {
  struct Case {
    int reCal;  // -1 none, else byte 0 of the re-calibration section
    float reCalFudge;
    float fudge;
  } const cases[] = {{-1, 0.0f, 0.5f}, {0x40, 0.75f, 0.5f}, {0x44, 0.75f, 0.75f}};
  for (Case const& c : cases) {
    CalibrationImage m = FormatTwo(0x2c);
    VuskSection(m, 5);
    if (c.reCal >= 0) {
      m.U16(16, kReCal);
      m.U8(kReCal, static_cast<uint8_t>(c.reCal));
      m.F16(kReCal + 2, c.reCalFudge);
    }
    EXPECT_EQ(Ois(m).calFudgeFactor, c.fudge) << c.reCal;
  }
}

TEST_F(NvmApsVusk, ReCalibratedNeutralPositionUsesTheSectionsAlignment) {
  for (float hallX : {0.0f, 25.0f}) {
    CalibrationImage m = FormatTwo(0x2c);
    VuskSection(m, 5, hallX, hallX + 90.0f);
    m.U16(16, kReCal);
    m.U8(kReCal, 0x42);
    m.F16(kReCal + 4, 2.0f), m.F16(kReCal + 6, -1.0f);
    sOisCalData const o = Ois(m);
    bool const swapped = hallX > 20.0f;
    EXPECT_EQ(o.neutralHallPosition[0], swapped ? 256 : 512);   // swapped: -1 x -256
    EXPECT_EQ(o.neutralHallPosition[1], swapped ? 512 : -256);
  }
}

TEST_F(NvmApsVusk, AZeroDivisorLeavesTheDerivedFieldsWithAnErrorLine) {
  struct Case {
    char const* what;
    uint16_t project;
    float fudge, driveGainX;
  } const cases[] = {{"fudge 0", 0x2c, 0.0f, 2.0f}, {"unsupported project: scale 0", 0x40, 0.5f, 2.0f},
                     {"drive gain 0", 0x2c, 0.5f, 0.0f}};
  for (Case const& c : cases) {
    CalibrationImage m = FormatTwo(c.project);
    VuskSection(m, 5);
    m.F16(kVusk + 6, c.fudge);
    m.F16(kVusk + 8, c.driveGainX);
    yomble::testing::Clear();
    sOisCalData const o = Ois(m, 0x77);
    SCOPED_TRACE(c.what);
    EXPECT_NE(Printed().find("invalid divisor"), std::string::npos) << Printed();
    if (c.fudge == 0.0f || c.project != 0x2c) {
      EXPECT_EQ(o.micronsToB[0], 0x7777);
    }
    if (c.driveGainX == 0.0f) {
      EXPECT_EQ(o.emCoupling[0], 0x77777777);
    }
    if (c.project != 0x2c) {
      EXPECT_NE(Printed().find("Unsupport project 0x40"), std::string::npos);
      EXPECT_EQ(o.controllerVersion, 26u);
      EXPECT_EQ(o.flags & 0x40, 0);
    }
    EXPECT_TRUE(std::isfinite(o.hToBScaling[0]));
  }
}

TEST_F(NvmApsVusk, AnInfiniteNeutralPositionSaturatesThroughTheSign) {
  // Swapped axes (first sign -1) and a neutral Y of -infinity: the most
  // negative position times -1 saturates instead of overflowing.
  CalibrationImage m = FormatTwo(0x2c);
  VuskSection(m, 5, 25.0f, 115.0f);
  m.U16(kVusk + 26, 0xFC00);
  sOisCalData const o = Ois(m);
  EXPECT_EQ(o.neutralHallPosition[0], 2147483647);
  EXPECT_EQ(o.neutralHallPosition[1], 384);
}

TEST_F(NvmApsVusk, QuadSetAndItsExceptions) {
  // Project 0x36 on camera build 0x50: bit 0 set, bit 1 clear, first set.
  CalibrationImage m = FormatTwo(0x36, 0x10, 0x50);
  VuskSection(m, 0x85);
  m.F24(kVusk + 89, 100.0f);  // a quad-set drive gain, not used
  sOisCalData o = Ois(m);
  EXPECT_EQ(o.flags & 0x03, 0x01);
  EXPECT_EQ(o.micronsToB[0], static_cast<int16_t>(2.0 / 0.5 / 1.0 * 256.0));
  // Version 8 on project 0x2c: the four extra terms are not read.
  CalibrationImage v8 = FormatTwo(0x2c);
  VuskSection(v8, 0x88);
  for (size_t at = 86; at < 146; at += 3) v8.F24(kVusk + at, 1.0f);
  o = Ois(v8, 0x55);
  EXPECT_EQ(o.flags & 0x03, 0x03);
  EXPECT_EQ(o.vusk_H1_quad_y[0], 0.0f);
  EXPECT_EQ(o.vusk_H0_quad_x[1], 0.0f);
  EXPECT_NE(o.vusk_H0_quad_y[0], 0.0f);
  // Project 0x36 on another build with version 8: they are.
  CalibrationImage v836 = FormatTwo(0x36);
  VuskSection(v836, 0x88);
  for (size_t at = 86; at < 146; at += 3) v836.F24(kVusk + at, 1.0f);
  o = Ois(v836);
  EXPECT_FLOAT_EQ(o.vusk_H1_quad_y[0], 1.0f * 0.5f * 256.0f / 0.25f);
  EXPECT_FLOAT_EQ(o.vusk_B2_quad_x[1], 1.0f * 0.5f * 256.0f);
}

TEST_F(NvmApsVusk, FormatOneProjectsAndBoardCorrection) {
  struct Case {
    uint8_t project, actuator;
    uint32_t cv, il;
    bool handled;
  } const cases[] = {{0x23, 1, 15, 20, true}, {0x2c, 2, 13, 20, true}, {0x17, 1, 15, 26, true},
                     {0x18, 2, 17, 26, true}, {0x24, 1, 19, 21, true}, {0x19, 1, 10, 26, false},
                     {0x40, 1, 26, 26, false}};
  for (Case const& c : cases) {
    CalibrationImage m = FormatOne(c.project, 0x19, 0x30, 1, c.actuator);
    VuskSection(m, 4);
    sOisCalData const o = Ois(m);
    SCOPED_TRACE(int(c.project));
    EXPECT_EQ(o.controllerVersion, c.cv);
    EXPECT_EQ(o.controllerVersionIL, c.il);
    EXPECT_EQ((o.flags & 0x40) != 0, c.handled);
    EXPECT_EQ(o.flags & 0x21, 0);  // no contact stops in version 4, bit 0 cleared
    EXPECT_EQ(o.viscoElasticWeight, 0u);
  }
  // Projects 0x23 and 0x2c, version 0x19, build 0x5x: fudge 1.0.
  CalibrationImage m = FormatOne(0x23, 0x19, 0x52);
  VuskSection(m, 4);
  EXPECT_EQ(Ois(m).calFudgeFactor, 1.0f);
  // Version 5: contact stops and their margin.
  CalibrationImage v5 = FormatOne(0x23, 0x1b, 0x30);
  VuskSection(v5, 5);
  sOisCalData const o5 = Ois(v5);
  EXPECT_EQ(o5.contactHardStopMargin, 35);
  EXPECT_EQ(o5.flags & 0xA0, 0x20);  // no board correction without the board
}

TEST_F(NvmApsVusk, BoardCorrectionOfTheContactStops) {
  sOisCalData got[2];
  uint32_t const boards[2] = {164, 0xc4};
  for (int n = 0; n < 2; ++n) {
    CNVMParserDualCamera::BoardIdSet(boards[n]);
    CalibrationImage m = FormatOne(0x23, 0x1b, 0x30);
    VuskSection(m, 5);
    got[n] = Ois(m);
  }
  CNVMParserDualCamera::BoardIdSet(0);
  EXPECT_EQ(got[0].flags & 0x80, 0);
  EXPECT_EQ(got[1].flags & 0x80, 0x80);
  EXPECT_EQ(got[1].contactHardStopPX, got[0].contactHardStopPX - 2560);
  EXPECT_EQ(got[1].contactHardStopPY, got[0].contactHardStopPY - 2560);
  EXPECT_EQ(got[1].contactHardStopNX, got[0].contactHardStopNX + 5120);
  EXPECT_EQ(got[1].contactHardStopNY, got[0].contactHardStopNY + 5120);
  EXPECT_EQ(got[1].hardStopPX, got[0].hardStopPX);
}

TEST_F(NvmApsVusk, VersionsThatRepeatAnOlderStabilisationVersion) {
  struct Case {
    bool formatTwo;
    uint16_t project;
    uint8_t older, newer;
  } const cases[] = {
      {true, 0x36, 9, 10}, {true, 0x2c, 9, 17}, {true, 0x36, 5, 6}, {false, 0x24, 5, 6},
  };
  for (Case const& c : cases) {
    sOisCalData got[2];
    for (int n = 0; n < 2; ++n) {
      CalibrationImage m = c.formatTwo ? FormatTwo(c.project) : FormatOne(static_cast<uint8_t>(c.project));
      VuskSection(m, static_cast<uint8_t>(0x80 | (n ? c.newer : c.older)));
      for (size_t at = 86; at < 220; ++at) m.U8(kVusk + at, static_cast<uint8_t>(at * 5 + 1));
      got[n] = Ois(m, 0x33);
    }
    EXPECT_EQ(std::memcmp(&got[0], &got[1], sizeof got[0]), 0) << int(c.older) << " " << int(c.newer);
  }
}

TEST_F(NvmApsVusk, ViscoElasticTermsByVersion) {
  struct Case {
    uint8_t version;
    uint32_t weight;
    uint8_t flag;
    size_t tau1, tau2, temp;
  } const cases[] = {{7, 1, 0, 166, 0, 182}, {8, 1, 0, 178, 0, 194}, {9, 2, 1, 178, 194, 218},
                     {16, 2, 1, 166, 182, 206}};
  for (Case const& c : cases) {
    CalibrationImage m = FormatTwo(0x36);
    VuskSection(m, c.version);
    m.F32(kVusk + c.tau1, 1.25f), m.F32(kVusk + c.tau1 + 12, 2.5f);
    if (c.tau2) m.F32(kVusk + c.tau2, 3.75f);
    m.F16(kVusk + c.temp, 40.0f);
    sOisCalData const o = Ois(m, 0x44);
    SCOPED_TRACE(int(c.version));
    EXPECT_EQ(o.viscoElasticWeight, c.weight);
    EXPECT_EQ(o.viscoElasticFlag, c.flag);
    EXPECT_EQ(o.viscoElastic[0][0], 1.25f);
    EXPECT_EQ(o.viscoElastic[1][2], 2.5f);  // rho1 Y
    EXPECT_EQ(o.viscoElastic[0][1], c.tau2 ? 3.75f : 0.0f);
    EXPECT_EQ(o.viscoElastic[1][6], 40.0f);
    EXPECT_EQ(o.controllerVersion, c.version >= 9 ? 25u : 23u);
  }
}

TEST_F(NvmApsVusk, ReCalibrationWithAVersionNibbleOfZero) {
  struct Case {
    uint16_t project;
    uint8_t build;
    char const* line;
  } const cases[] = {{0x2c, 0x50, "C5.0 QL module revision is written incorrectly as 0x0, changing to 0x4\n"},
                     {0x36, 0x50, "Unexpected build info for DorvaneReCal\n"}};  // the walk's own line goes on
  for (Case const& c : cases) {
    CalibrationImage m = FormatTwo(c.project, 0x10, c.build);
    m.U16(16, kReCal);
    m.U8(kReCal, 0x01);  // version nibble 0, no fudge factor
    yomble::testing::Clear();
    auto p = Parse(m);
    // The section made directly too: the walk itself forces version 4 only
    // for the module the creation line names.
    std::unique_ptr<CNVMParserSectionBase> made(CNVMParserDorvaneReCal::Create<true>(
        "ReCal", p.get(), nvm::Image(m.bytes.data() + kReCal, CNVMParserDorvaneReCal::kSize)));
    ASSERT_NE(made.get(), nullptr);
    EXPECT_NE(Printed().find(c.line), std::string::npos) << Printed();
    EXPECT_EQ(static_cast<CNVMParserDorvaneReCal*>(made.get())->GetFudgeFactor(), -1.0f);
  }
}

// ---------------------------------------------------------------- sizes

TEST_F(NvmApsVusk, EachVersionIsCreatedOnlyWhenItsBytesFit) {
  std::vector<uint8_t> bytes(400, 0);
  struct Kind {
    eNvmSectionKind kind;
    std::vector<size_t> sizes;  // the revision-4 list's rows in order
  } const kinds[] = {
      {kNvmAPSComCal, {298, 310, 314, 314, 356, 1, 342, 350, 344, 352, 352, 352, 314}},
      {kNvmDorvaneCal, {134, 166, 166, 166, 166, 184, 196, 220, 220, 208, 220}},
      {kNvmDorvaneReCal, {8, 8}},
  };
  CalibrationImage m = FormatTwo(0x2c);
  auto parent = Parse(m);
  for (Kind const& k : kinds) {
    sNVMParserList const list = NvmSectionList(k.kind, 4);
    ASSERT_EQ(list.count, k.sizes.size());
    for (uint32_t r = 0; r < list.count; ++r) {
      size_t const n = k.sizes[r];
      std::unique_ptr<CNVMParserSectionBase> fits(list.rows[r].Create("Section", parent.get(), nvm::Image(bytes.data(), n)));
      EXPECT_NE(fits.get(), nullptr) << k.kind << " row " << r;
      if (n > 1) {
        yomble::testing::Clear();
        std::unique_ptr<CNVMParserSectionBase> shorter(
            list.rows[r].Create("Section", parent.get(), nvm::Image(bytes.data(), n - 1)));
        EXPECT_EQ(shorter.get(), nullptr) << k.kind << " row " << r;
        EXPECT_NE(Printed().find("out of range"), std::string::npos);
      }
    }
  }
}

TEST_F(NvmApsVusk, MalformedCallsAnswerWithoutWriting) {
  CalibrationImage m = FormatTwo(0x2c);
  ApsSection(m, 2);
  VuskSection(m, 5);
  m.U16(16, kReCal);
  m.U8(kReCal, 0x46);
  auto p = Parse(m);
  // Null records: a clear status, nothing else.
  EXPECT_EQ(p->SectionParser(kNvmAPSComCal) != nullptr, true);
  EXPECT_EQ(static_cast<CNVMParserAPSComCalBase*>(p->SectionParser(kNvmAPSComCal))->GetAPSCalData(nullptr), 1u);
  EXPECT_EQ(static_cast<CNVMParserDorvaneCalBase*>(p->SectionParser(kNvmDorvaneCal))->GetOISCalData(nullptr, -1.0f), 1u);
  EXPECT_EQ(static_cast<CNVMParserDorvaneReCalBase*>(p->SectionParser(kNvmDorvaneReCal))->GetOISCalData(nullptr, nullptr),
            1u);
  EXPECT_EQ(p->GetOISCalData(nullptr), 1u);
  EXPECT_EQ(p->GetAPSCalData(nullptr, kApsSourceDefault), 1u);
  // A section at the very end of the memory: refused, the kind absent.
  CalibrationImage shortMemory = FormatTwo(0x2c);
  shortMemory.bytes.resize(kAps + 300);
  ApsSection(shortMemory, 2);
  yomble::testing::Clear();
  auto q = Parse(shortMemory);
  EXPECT_EQ(q->SectionParser(kNvmAPSComCal), nullptr);
  EXPECT_NE(Printed().find("out of range"), std::string::npos);
  sApsCalData a{};
  EXPECT_EQ(q->GetAPSCalData(&a, kApsSourceDefault), 1u);
}

}  // namespace

namespace {

// Every field of the five base layouts at the offset the layout gives it,
// from a section whose bytes all differ from their neighbours' (no byte
// holds a float's largest exponent): format 1 versions 6 and 7 under
// project 0x23, format 2 versions 2, 3 and 19 under 0x2c, all in the
// normal order of their interaction sets.
struct ApsLayout {
  bool formatTwo;
  uint8_t version;
  uint16_t colourCode1, colourValue1, resFreq, resQ, deltaC0, linC0, bzPos, beta, alpha, a1, a2, rho, coilTemp,
      coilRes, endstopMI, pair, codeD, endstopTemp, valuePair, valueD, bottomDac, linBottomDac, linTopDac, topDac,
      bottomZ, laserBottom, laserTop, topZ, bzP, bzN, sectionCodes, wide6, setA, setA2, setB, setB2, mAum, p, ummA,
      q, fullTopDac, fullBottomDac, fullTopAdc, fullBottomAdc, fullTopZ, fullBottomZ, saddle, viscoLow, viscoHigh;
};

TEST_F(NvmApsVusk, EveryFieldAtItsOffsetInEachBaseLayout) {
  static constexpr ApsLayout kLayouts[] = {
      {false, 6, 34, 40, 50, 52, 62, 71, 103, 109, 112, 115, 118, 121, 124, 126, 128, 134, 138, 144, 146, 150, 152,
       154, 156, 158, 160, 162, 164, 166, 168, 171, 0, 184, 196, 214, 232, 250, 268, 280, 283, 295, 0, 0, 0, 0, 0, 0,
       0, 0, 0},
      {false, 7, 34, 40, 50, 52, 62, 71, 103, 109, 112, 115, 118, 121, 124, 126, 128, 134, 138, 144, 146, 150, 152,
       154, 156, 158, 160, 162, 164, 166, 168, 171, 174, 184, 196, 214, 232, 250, 268, 280, 283, 295, 298, 300, 302,
       304, 306, 308, 0, 0, 0},
      {true, 2, 32, 38, 46, 48, 58, 67, 91, 97, 100, 103, 106, 109, 112, 0, 114, 120, 124, 130, 132, 136, 138, 140,
       142, 144, 146, 148, 150, 152, 154, 157, 160, 170, 182, 200, 0, 0, 254, 266, 269, 281, 284, 286, 288, 290, 292,
       294, 296, 300, 318},
      {true, 3, 32, 38, 46, 48, 58, 67, 99, 105, 108, 111, 114, 117, 120, 0, 122, 128, 132, 138, 140, 144, 146, 148,
       150, 152, 154, 156, 158, 160, 162, 165, 168, 178, 190, 208, 226, 244, 262, 274, 277, 289, 292, 294, 296, 298,
       300, 302, 304, 308, 326},
      {true, 19, 32, 38, 46, 48, 58, 67, 99, 105, 108, 111, 114, 117, 120, 0, 122, 128, 132, 138, 140, 144, 146, 148,
       150, 152, 154, 156, 158, 160, 162, 165, 168, 178, 190, 208, 0, 0, 226, 238, 241, 253, 256, 258, 260, 262, 264,
       266, 268, 272, 290},
  };
  for (ApsLayout const& l : kLayouts) {
    SCOPED_TRACE(::testing::Message() << (l.formatTwo ? "format 2" : "format 1") << " version " << int(l.version));
    CalibrationImage m = l.formatTwo ? FormatTwo(0x2c) : FormatOne(0x23);
    ApsSection(m, l.version);
    nvm::testing::Distinct(m, kAps + 1, 360);
    // The fields kept times 256 as integers, with values that show.
    m.F16(kAps + 30, 1.5f);
    m.F16(kAps + l.laserBottom, 3.5f);
    m.F16(kAps + l.laserTop, 7.25f);
    nvm::Image const img(m.bytes.data(), m.bytes.size());
    auto u16 = [&](size_t at) { return img.U16(kAps + at); };
    auto i16 = [&](size_t at) { return static_cast<int16_t>(img.U16(kAps + at)); };
    auto f16 = [&](size_t at) { return img.F16(kAps + at); };
    auto f24 = [&](size_t at) { return img.F24(kAps + at); };
    auto raw = [&](size_t at) { return img.F32(kAps + at); };
    sApsCalData const a = Aps(m);
    EXPECT_EQ(a.apsCalibrationOption, img.U8(kAps + 2));
    EXPECT_EQ(a.apsItemFlags, img.U8(kAps + 3));
    EXPECT_EQ(a.apsCurrentBiasReg, img.BE16(kAps + 10));
    EXPECT_EQ(a.afeOffsetReg, u16(14));
    EXPECT_EQ(a.afeGainReg, u16(16));
    EXPECT_EQ(a.pflChartDistance, static_cast<float>(u16(18)));
    EXPECT_EQ(a.colorAFCode[0], static_cast<float>(i16(18)));
    EXPECT_EQ(a.singleModulePFL, raw(20));
    EXPECT_EQ(a.aps_EFL_Model_T, f16(24));
    EXPECT_EQ(a.EFL_Temp_Delta, f16(24));
    EXPECT_EQ(a.colorAFValue[0], f16(24));
    EXPECT_EQ(a.itemTempCodeA, static_cast<int16_t>(nvm::TruncToInt32(f16(24))));
    EXPECT_EQ(a.itemCodeC, u16(26));
    EXPECT_EQ(a.PFL_Temp_Delta, f16(28));
    EXPECT_EQ(a.pflOffset, nvm::TruncToInt32(static_cast<double>(f16(30)) * 256.0));
    EXPECT_EQ(a.colorAFCode[1], static_cast<float>(i16(l.colourCode1)));
    EXPECT_EQ(a.colorAFValue[1], f16(l.colourValue1));
    EXPECT_EQ(a.itemTempCodeB, static_cast<int16_t>(nvm::TruncToInt32(f16(l.colourValue1))));
    EXPECT_EQ(a.afResFreq, f16(l.resFreq));
    EXPECT_EQ(a.afResQ, f16(l.resQ));
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(a.APS_Delta_C[k], f24(l.deltaC0 + 3 * k)) << k;
    EXPECT_EQ(a.APS_Lin_C0, f24(l.linC0));
    EXPECT_EQ(a.APS_Lin_C1, f24(l.linC0 + 3));
    EXPECT_EQ(a.pAps_B_zPos, f16(l.bzPos));
    EXPECT_EQ(a.beta_Delta, f24(l.beta));
    EXPECT_EQ(a.alpha_Delta, f24(l.alpha));
    EXPECT_EQ(a.APS_Delta_A[0], f24(l.a1));
    EXPECT_EQ(a.APS_Delta_A[1], f24(l.a2));
    EXPECT_EQ(a.rho_Delta, f24(l.rho));
    EXPECT_EQ(a.coil_init_temp_Delta, f16(l.coilTemp));
    EXPECT_EQ(a.ApsInitialTemp_Delta, f16(l.coilTemp));
    if (l.coilRes) {
      EXPECT_EQ(a.coilInitialRes_Delta, f16(l.coilRes));
    }
    EXPECT_EQ(a.endstop_MI_Delta, i16(l.endstopMI));
    EXPECT_EQ(a.itemCodePair[0], u16(l.pair));
    EXPECT_EQ(a.itemCodePair[1], u16(l.pair + 2));
    EXPECT_EQ(a.itemCodeD, u16(l.codeD));
    EXPECT_EQ(a.endstop_APS_Delta_temp, f16(l.endstopTemp));
    EXPECT_EQ(a.itemValuePair[0], f16(l.valuePair));
    EXPECT_EQ(a.itemValuePair[1], f16(l.valuePair + 2));
    EXPECT_EQ(a.itemValueD, f16(l.valueD));
    EXPECT_EQ(a.Bottom_endStop_DAC, i16(l.bottomDac));
    EXPECT_EQ(a.linear_Bottom_Delta_DAC, i16(l.linBottomDac));
    EXPECT_EQ(a.linear_Top_Delta_DAC, i16(l.linTopDac));
    EXPECT_EQ(a.Top_endStop_DAC, i16(l.topDac));
    EXPECT_EQ(a.aps_bottomEndStop_zPos, f16(l.bottomZ));
    EXPECT_EQ(a.linear_zLaser_BottomLin, nvm::TruncToInt32(static_cast<double>(f16(l.laserBottom)) * 256.0));
    EXPECT_EQ(a.linear_zLaser_TopLin, nvm::TruncToInt32(static_cast<double>(f16(l.laserTop)) * 256.0));
    EXPECT_EQ(a.aps_topEndStop_zPos, f16(l.topZ));
    EXPECT_EQ(a.Bz_emCoupling_p_Delta, f24(l.bzP));
    EXPECT_EQ(a.Bz_emCoupling_n_Delta, f24(l.bzN));
    if (l.sectionCodes) {
      EXPECT_EQ(a.sectionCodes[0], u16(l.sectionCodes));
      EXPECT_EQ(a.sectionCodes[1], u16(l.sectionCodes + 2));
    }
    EXPECT_EQ(a.oisInterWide[6], f24(l.wide6));
    EXPECT_EQ(a.oisInterWide[7], f24(l.wide6 + 3));
    for (size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(a.oisInterWide[k], f24(l.setA + 3 * k)) << k;
      EXPECT_EQ(a.oisInterWide[8 + k], f24(l.setA2 + 3 * k)) << k;
      if (l.setB) {
        EXPECT_EQ(a.oisInterTele[k], f24(l.setB + 3 * k)) << k;
        EXPECT_EQ(a.oisInterTele[8 + k], f24(l.setB2 + 3 * k)) << k;
      }
    }
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(a.aps_vcm_c_mAum[k], f24(l.mAum + 3 * k)) << k;
      EXPECT_EQ(a.aps_vcm_c_ummA[k], f24(l.ummA + 3 * k)) << k;
    }
    EXPECT_EQ(a.vcmSensitivityInv, f24(l.p));
    EXPECT_EQ(a.vcmSensitivity, f24(l.q));
    EXPECT_EQ(a.vcmSensitivityHP, f24(l.q));
    if (l.fullTopDac) {
      EXPECT_EQ(a.aps_topFullLinearRegionDAC, i16(l.fullTopDac));
      EXPECT_EQ(a.aps_bottomFullLinearRegionDAC, i16(l.fullBottomDac));
      EXPECT_EQ(a.aps_topFullLinearRegionADC, i16(l.fullTopAdc));
      EXPECT_EQ(a.aps_bottomFullLinearRegionADC, i16(l.fullBottomAdc));
      EXPECT_EQ(a.aps_topFullLinearRegionZPos, f16(l.fullTopZ) * 256.0f);
      EXPECT_EQ(a.aps_bottomFullLinearRegionZPos, f16(l.fullBottomZ) * 256.0f);
    }
    if (l.saddle) {
      EXPECT_EQ(a.afResQSaddle, f16(l.saddle));
      EXPECT_EQ(a.afResPhaseSaddle, f16(l.saddle + 2));
      for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(a.viscoLowTemp[k], raw(l.viscoLow + 4 * k)) << k;
        EXPECT_EQ(a.viscoHighTemp[k], raw(l.viscoHigh + 4 * k)) << k;
      }
      EXPECT_EQ(a.viscoLowTempValue, f16(l.viscoLow + 16));
      EXPECT_EQ(a.viscoHighTempValue, f16(l.viscoHigh + 16));
      EXPECT_EQ(a.afResFreqHTemp, f16(l.viscoHigh + 18));
      EXPECT_EQ(a.afResQHTemp, f16(l.viscoHigh + 20));
      EXPECT_EQ(a.afResQSaddleHTemp, f16(l.viscoHigh + 22));
      EXPECT_EQ(a.viscoElasticEnable, 1);
    }
  }
}

}  // namespace

namespace {

// The project rules of each family beside the defaults they keep: format 1
// version 6 (registers, controller and focus chart distance; no defaults),
// version 7 and format 2 (controllers, chart distance, modes, scales and
// flags); the sections' bytes 10 to 17 hold 0x10 to 0x17.
TEST_F(NvmApsVusk, ProjectRulesAndDefaultsOfEachFamily) {
  struct Case {
    bool formatTwo;
    uint8_t version, project, projectVersion, build;
    bool narrow;  // the registers of project 0x1a
    uint32_t cv, il, idol;
    float chart, scaleLow, scaleHigh;
    uint8_t mode, modeAux;
    uint16_t handled;
    uint8_t second;
  } const cases[] = {
      // Format 1 version 6: no defaults (0xA5 bytes stay where no rule writes).
      {false, 6, 0x19, 0x19, 0x30, false, 10, 0xA5A5A5A5, 0xA5A5A5A5, 100.0f, 0, 0, 0xA5, 0xA5, 0xA5A5, 0xA5},
      {false, 6, 0x1a, 0x19, 0x30, true, 11, 0xA5A5A5A5, 0xA5A5A5A5, 400.0f, 0, 0, 0xA5, 0xA5, 0xA5A5, 0xA5},
      {false, 6, 0x23, 0x19, 0x50, false, 8, 0xA5A5A5A5, 0xA5A5A5A5, 100.0f, 0, 0, 0xA5, 0xA5, 0xA5A5, 0xA5},
      {false, 6, 0x23, 0x19, 0x30, false, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 100.0f, 0, 0, 0xA5, 0xA5, 0xA5A5, 0xA5},
      // Format 1 version 7.
      {false, 7, 0x17, 0x19, 0x30, false, 8, 23, 23, 100.0f, 0.8f, 1.2f, 0, 1, 0, 0},
      {false, 7, 0x18, 0x19, 0x30, false, 9, 23, 23, 400.0f, 0.8f, 1.2f, 0, 1, 0, 0},
      {false, 7, 0x19, 0x19, 0x30, false, 10, 23, 23, 100.0f, 0.8f, 1.2f, 0, 0, 0, 0},
      {false, 7, 0x1a, 0x19, 0x30, true, 11, 23, 23, 400.0f, 0.8f, 1.2f, 0, 0, 0, 0},
      {false, 7, 0x23, 0x1b, 0x30, false, 15, 16, 18, 100.0f, 0.8f, 1.25f, 1, 0, 0, 0},
      // Format 2.
      {true, 2, 0x36, 0x10, 0x30, false, 15, 21, 20, 400.0f, 0.8f, 1.25f, 1, 0, 1, 1},
      {true, 2, 0x2c, 0x10, 0x30, false, 15, 22, 19, 100.0f, 0.9f, 1.2f, 1, 0, 1, 0},
      {true, 2, 0x40, 0x10, 0x30, false, 23, 23, 23, 0.0f, 0.8f, 1.2f, 0, 0, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.formatTwo ? "format 2 v" : "format 1 v") << int(c.version) << " project 0x"
                                      << std::hex << int(c.project) << " version 0x" << int(c.projectVersion)
                                      << " build 0x" << int(c.build));
    CalibrationImage m = c.formatTwo ? FormatTwo(c.project, c.projectVersion, c.build)
                                     : FormatOne(c.project, c.projectVersion, c.build);
    ApsSection(m, c.version);
    for (uint8_t k = 10; k < 18; ++k) m.U8(kAps + k, static_cast<uint8_t>(0x10 + k - 10));
    sApsCalData const a = Aps(m);
    EXPECT_EQ(a.controllerVersion, c.cv);
    EXPECT_EQ(a.controllerVersionIL, c.il);
    EXPECT_EQ(a.controllerVersionIDOL, c.idol);
    EXPECT_EQ(a.afChartDistance, c.chart);
    EXPECT_EQ(a.apsCurrentBiasReg, c.narrow ? 0x0010 : 0x1011);
    EXPECT_EQ(a.afeOffsetReg, c.narrow ? 0x1312 : 0x1514);
    EXPECT_EQ(a.afeAuxReg, c.narrow ? 0x1514 : 0xA5A5);
    EXPECT_EQ(a.afeGainReg, 0x1716);
    if (c.formatTwo || c.version != 6) {
      EXPECT_EQ(a.scaleLow, c.scaleLow);
      EXPECT_EQ(a.scaleHigh, c.scaleHigh);
      EXPECT_EQ(a.filledBySection, 1);
      EXPECT_EQ(a.sectionFlagA, 1);
    }
    EXPECT_EQ(a.sectionMode, c.mode);
    EXPECT_EQ(a.sectionModeAux, c.modeAux);
    EXPECT_EQ(a.projectHandled, c.handled);
    EXPECT_EQ(a.secondModuleFlag, c.second);
  }
}

// The model code of format 2 version 7 (byte 342, the tele project 0x36
// only; the wide project 0x2c keeps the default 0) and versions 16 to 18
// (byte 350, every project); version 2 sets it to 0.
TEST_F(NvmApsVusk, ModelCodeOfTheVersionsThatCarryIt) {
  struct Case {
    uint8_t version;
    uint8_t project;
    uint16_t code;
  } const cases[] = {{7, 0x36, 0x0342}, {7, 0x2c, 0},      {16, 0x2c, 0x0350}, {16, 0x36, 0x0350},
                     {18, 0x2c, 0x0350}, {2, 0x2c, 0},     {2, 0x36, 0}};
  for (Case const& c : cases) {
    CalibrationImage m = FormatTwo(c.project);
    ApsSection(m, c.version);
    m.U16(kAps + 340, 0x0340), m.U16(kAps + 342, 0x0342), m.U16(kAps + 348, 0x0348), m.U16(kAps + 350, 0x0350);
    EXPECT_EQ(Aps(m).apsModelCode, c.code) << int(c.version) << " project 0x" << std::hex << int(c.project);
  }
}

// Format 1 version 6 takes the memory's sensitivity block also for project
// 0x23 of project version 0x19 and build 0x50 (not for build 0x51).
TEST_F(NvmApsVusk, VersionSixsSecondSpecialModule) {
  for (uint8_t build : {0x50, 0x51}) {
    CalibrationImage m = FormatOne(0x23, 0x19, build);
    ApsSection(m, 6);
    m.F24(kAps + 280, 0.25f);
    m.F24(kAps + 295, 4.0f);
    m.F24(1236, 9.0f);
    sApsCalData const a = Aps(m, 0x00);
    EXPECT_EQ(a.vcmSensitivity, build == 0x50 ? 9.0f : 4.0f) << int(build);
    EXPECT_EQ(a.vcmSensitivityInv, 0.25f);
  }
}

// Format 2 version 3 with project 0x36: the swapped order, set B to the
// wide array and set A to the tele one.
TEST_F(NvmApsVusk, FormatTwoVersionThreeSwapsForProject0x36) {
  CalibrationImage m = FormatTwo(0x36);
  ApsSection(m, 3);
  m.F24(kAps + 190, 1.0f), m.F24(kAps + 208, 2.0f), m.F24(kAps + 226, 3.0f), m.F24(kAps + 244, 4.0f);
  sApsCalData const a = Aps(m, 0x00);
  EXPECT_EQ(a.oisInterWide[0], 3.0f);
  EXPECT_EQ(a.oisInterWide[8], 4.0f);
  EXPECT_EQ(a.oisInterTele[0], 1.0f);
  EXPECT_EQ(a.oisInterTele[8], 2.0f);
}

// Format 1 version 8: the saddle phase at byte 312 and the correction for
// a quality just above 0.75; version 16's visco-elastic block at 314; the
// creation lines of an extending version and the section's Info line.
TEST_F(NvmApsVusk, VersionEightsSaddleVersionSixteensViscoAndTheLines) {
  CalibrationImage m = FormatOne(0x23);
  ApsSection(m, 8);
  m.F16(kAps + 310, 0.8125f);
  m.F16(kAps + 312, 33.0f);
  yomble::testing::Clear();
  auto p = Parse(m);
  EXPECT_NE(Printed().find("NOTE extends on version 0x7\n"), std::string::npos);
  sApsCalData a{};
  p->GetAPSCalData(&a, kApsSourceDefault);
  EXPECT_EQ(a.afResPhaseSaddle, 33.0f);
  EXPECT_FLOAT_EQ(a.afResQCorrection, static_cast<float>(0.85 / 0.8125));
  yomble::testing::Clear();
  p->Info();
  EXPECT_NE(Printed().find(" /   8\n"), std::string::npos);

  m.U8(kAps, 16);
  m.U32(kAps + 314, 0x3F800000u);  // 1.0
  m.U32(kAps + 318, 0x40000000u);  // 2.0
  sApsCalData const v = Aps(m, 0x00);
  EXPECT_EQ(v.viscoLowTemp[0], 1.0f);
  EXPECT_EQ(v.viscoLowTemp[1], 2.0f);
  EXPECT_EQ(v.viscoElasticEnable, 1);
}

}  // namespace

namespace {

// The stabilisation section's plain copies, vertical-field couplings and
// quad set, each from its own offset (signs +1, not swapped; f = 0.5,
// k = 1.4, kept values 0.5 and 0.25).
TEST_F(NvmApsVusk, EachStabilisationFieldFromItsOwnOffset) {
  CalibrationImage m = FormatTwo(0x2c);
  VuskSection(m, 0x85);  // the quad set valid
  size_t const s = kVusk;
  m.U8(s + 4, 0x44), m.U8(s + 5, 0x55);
  m.F16(s + 32, 3.5f), m.F16(s + 34, 4.5f);
  m.F16(s + 56, 1.5f), m.F16(s + 58, 2.5f);
  m.U8(s + 77, 0x77);
  m.F16(s + 78, 0.125f), m.F16(s + 80, 0.25f), m.F16(s + 82, 0.375f), m.F16(s + 84, 0.5f);
  float const quad[16] = {10.0f, 2.0f, 80.0f, 3.0f, 0.5f, 0.75f, 1.25f, 1.75f,
                          5.0f,  8.0f, 85.0f, 16.0f, 2.5f, 3.25f, 4.5f, 6.5f};
  for (size_t k = 0; k < 16; ++k) m.F24(s + 86 + 3 * k, quad[k]);
  sOisCalData const o = Ois(m);
  ASSERT_EQ(o.signHx[0], 1);
  ASSERT_EQ(o.signHx[1], 1);
  EXPECT_EQ(o.hallOffsetTrim[0], 0x44);
  EXPECT_EQ(o.hallOffsetTrim[1], 0x55);
  EXPECT_EQ(o.modelCoeffB[0], 3.5f);
  EXPECT_EQ(o.modelCoeffB[1], 4.5f);
  EXPECT_EQ(o.modelCoeffA[0], 1.5f);
  EXPECT_EQ(o.modelCoeffA[1], 2.5f);
  EXPECT_EQ(o.vuskHallSpinMode, 0x77);
  EXPECT_EQ(o.vusk_BzH_emCoupling_n[0], 0.125f);
  EXPECT_EQ(o.vusk_BzH_emCoupling_n[1], 0.375f);
  EXPECT_EQ(o.vusk_BzH_emCoupling_p[0], 0.25f);
  EXPECT_EQ(o.vusk_BzH_emCoupling_p[1], 0.5f);
  // The quad set: drive angle X 86, gain X 89, angle Y 92, gain Y 95, B2
  // 98/101, B1 104/107, hall angle X 110, gain X 113, angle Y 116, gain Y
  // 119, H1 122/125, H0 128/131.
  double const f = 0.5, k = 1.4f, w1 = 0.5, w2 = 0.25, pi = 3.141592653589793;
  EXPECT_FLOAT_EQ(o.radiansFromXtoB[0], static_cast<float>(10.0 * pi / 180.0));
  EXPECT_FLOAT_EQ(o.radiansFromXtoB[1], static_cast<float>(80.0 * pi / 180.0));
  EXPECT_EQ(o.micronsToB[0], static_cast<int16_t>(2.0 / f / k * 256.0));
  EXPECT_EQ(o.micronsToB[1], static_cast<int16_t>(3.0 / f / k * 256.0));
  EXPECT_FLOAT_EQ(o.vusk_B2_quad_x[0], static_cast<float>(0.5 * f * 256.0));
  EXPECT_FLOAT_EQ(o.vusk_B2_quad_x[1], static_cast<float>(0.75 * f * 256.0 / k));
  EXPECT_FLOAT_EQ(o.vusk_B1_quad_y[0], static_cast<float>(1.25 * f * 256.0));
  EXPECT_FLOAT_EQ(o.vusk_B1_quad_y[1], static_cast<float>(1.75 * f * 256.0 / k));
  EXPECT_FLOAT_EQ(o.radiansFromXtoH[0], static_cast<float>(5.0 * pi / 180.0));
  EXPECT_FLOAT_EQ(o.radiansFromXtoH[1], static_cast<float>(85.0 * pi / 180.0));
  EXPECT_EQ(o.hToMicrons[0], static_cast<int32_t>(k * 65536.0 / ((8.0 / f) * w1)));
  EXPECT_EQ(o.hToMicrons[1], static_cast<int32_t>(k * 65536.0 / ((16.0 / f) * w2)));
  EXPECT_FLOAT_EQ(o.vusk_H1_quad_x[0], static_cast<float>(2.5 * f * 256.0 / w2));
  EXPECT_FLOAT_EQ(o.vusk_H1_quad_x[1], static_cast<float>(3.25 * f * 256.0 / k / w2));
  EXPECT_FLOAT_EQ(o.vusk_H0_quad_y[0], static_cast<float>(4.5 * f * 256.0 / w1));
  EXPECT_FLOAT_EQ(o.vusk_H0_quad_y[1], static_cast<float>(6.5 * f * 256.0 / k / w1));
}

}  // namespace

namespace {

// ---------------------------------------------------------------- end stops

// Little-endian signed words from `at` on.
void Words(CalibrationImage& m, size_t at, std::initializer_list<int> words) {
  for (int w : words) {
    m.U16(at, static_cast<uint16_t>(static_cast<int16_t>(w)));
    at += 2;
  }
}

// The drive angles 0 and 100 degrees, the hall angles 10 and 100 (not
// swapped, signs +1): every stop takes a share of both hall axes and of
// both drive codes. Hall readings (first, second by stop PX, NX, PY, NY)
// large enough that no stop is held at its 90 um floor, in the mechanical
// block at 60 and in the contact block at `contact` (150, or 162 from
// version 8 on).
constexpr int kReadings[8] = {3000, 2800, -3100, -2900, 3200, 3300, -3400, -3500};
// The corner drive codes those angles give, X then Y code by stop: the
// sign of the projection on each axis, a projection of exactly 0 (the
// sine of 0) taking +1.
constexpr int kCornerCodes[8] = {1023, -1023, -1023, 1023, 1023, 1023, -1023, -1023};

void StopSection(CalibrationImage& m, uint8_t byte0, size_t contact = 150) {
  VuskSection(m, byte0, 10.0f, 100.0f);
  m.F32(kVusk + 12, 0.0f), m.F32(kVusk + 16, 100.0f);
  for (size_t hall : {size_t{60}, contact})
    for (size_t j = 0; j < 8; ++j) Words(m, kVusk + hall + 2 * j, {kReadings[j]});
}

int32_t const* StopsOf(sOisCalData const& o, bool contact) { return contact ? &o.contactHardStopPX : &o.hardStopPX; }

TEST_F(NvmApsVusk, TheCornerDriveCodesAreThoseOfTheProjectionsSigns) {
  // The contact block given the corner codes as its drive codes reads the
  // same readings into the same stops as the mechanical one.
  CalibrationImage m = FormatTwo(0x2c);
  StopSection(m, 5);
  for (size_t j = 0; j < 8; ++j) Words(m, kVusk + 134 + 2 * j, {kCornerCodes[j]});
  sOisCalData const o = Ois(m);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_GT(std::abs(StopsOf(o, false)[k]), 23040 + 1000);
    EXPECT_EQ(StopsOf(o, false)[k], StopsOf(o, true)[k]);
  }
}

TEST_F(NvmApsVusk, EachStopWordMovesOnlyItsOwnStop) {
  // Each word of a stop block (the readings, then the drive codes, of the
  // stops PX, NX, PY, NY in turn) moves its own stop alone.
  struct Layout {
    uint8_t version;
    size_t contactHall, contactDrive;
  } const layouts[] = {{5, 150, 134}, {8, 162, 146}, {16, 150, 134}};
  constexpr int kDrives[8] = {100, -120, 140, -160, 180, -200, 220, -240};
  struct Block {
    bool contact, drive;
  } const blocks[] = {{false, false}, {true, false}, {true, true}};
  for (Layout const& l : layouts) {
    auto image = [&] {
      CalibrationImage m = FormatTwo(0x2c);
      StopSection(m, l.version, l.contactHall);
      for (size_t j = 0; j < 8; ++j) Words(m, kVusk + l.contactDrive + 2 * j, {kDrives[j]});
      return m;
    };
    sOisCalData const before = Ois(image());
    for (Block const& b : blocks) {
      size_t const at = b.drive ? l.contactDrive : b.contact ? l.contactHall : 60;
      for (size_t j = 0; j < 8; ++j) {
        CalibrationImage m = image();
        // A reading twice as far out, a drive code 300 higher.
        Words(m, kVusk + at + 2 * j, {b.drive ? kDrives[j] + 300 : 2 * kReadings[j]});
        sOisCalData const after = Ois(m);
        SCOPED_TRACE(testing::Message() << "version " << int(l.version) << " word " << at + 2 * j);
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(StopsOf(after, b.contact)[k] != StopsOf(before, b.contact)[k], k == static_cast<int>(j / 2)) << k;
          EXPECT_GT(std::abs(StopsOf(after, b.contact)[k]), 23040) << k;
        }
      }
    }
  }
  // The neutral offsets: the Y offset at 26 moves the Y stops of both.
  CalibrationImage m = FormatTwo(0x2c);
  StopSection(m, 5);
  sOisCalData const before = Ois(m);
  m.F16(kVusk + 26, -100.5f);
  sOisCalData const after = Ois(m);
  EXPECT_GT(after.hardStopPY - before.hardStopPY, 6000);
  EXPECT_GT(after.contactHardStopPY - before.contactHardStopPY, 6000);
}

// The quad set of the first format or of a quad-valid format-2 section,
// agreeing with StopSection's angles and gains, and its second-order
// terms: H1 (the X stops) and H0 (the Y stops), first and second order.
void StopQuadSet(CalibrationImage& m, float first, float second) {
  size_t const s = kVusk;
  m.F24(s + 86, 0.0f), m.F24(s + 89, 2.0f), m.F24(s + 92, 100.0f), m.F24(s + 95, 3.0f);
  m.F24(s + 110, 10.0f), m.F24(s + 113, 4.0f), m.F24(s + 116, 100.0f), m.F24(s + 119, 8.0f);
  m.F24(s + 122, first), m.F24(s + 125, second), m.F24(s + 128, first), m.F24(s + 131, second);
}

constexpr float kFirstOrder = 1.0f / 65536.0f, kSecondOrder = 1.0f / 67108864.0f;

TEST_F(NvmApsVusk, TheStopsCorrectionStepsByProjectAndVersion) {
  auto same = [](sOisCalData const& a, bool ca, sOisCalData const& b, bool cb) {
    return std::memcmp(StopsOf(a, ca), StopsOf(b, cb), 4 * sizeof(int32_t)) == 0;
  };
  // Project 0x24 of the first format takes two correction steps for its
  // contact stops as for its mechanical ones: the contact block given the
  // corner codes gives the same stops.
  {
    CalibrationImage m = FormatOne(0x24);
    StopSection(m, 0x85);  // version 5: contact stops at 150 and 134
    StopQuadSet(m, kFirstOrder, kSecondOrder);
    for (size_t j = 0; j < 8; ++j) Words(m, kVusk + 134 + 2 * j, {kCornerCodes[j]});
    sOisCalData const o = Ois(m);
    EXPECT_TRUE(same(o, false, o, true));
    // Without the steps they would differ: the steps move the stops.
    CalibrationImage flat = m;
    StopQuadSet(flat, 0.0f, 0.0f);
    EXPECT_FALSE(same(o, false, Ois(flat), false));
  }
  // Version 16 works its stops again with the project's steps (two for
  // project 0x36): the same stops as version 7, which takes them from the
  // base layout.
  {
    sOisCalData got[2];
    uint8_t const versions[2] = {0x87, 0x90};
    for (int n = 0; n < 2; ++n) {
      CalibrationImage m = FormatTwo(0x36);
      StopSection(m, versions[n]);
      StopQuadSet(m, kFirstOrder, kSecondOrder);
      got[n] = Ois(m);
    }
    EXPECT_TRUE(same(got[0], false, got[1], false));
    EXPECT_TRUE(same(got[0], true, got[1], true));
  }
  // Project 0x18's steps are linear: its mechanical stops ignore the
  // second-order terms, which move project 0x24's.
  for (uint8_t project : {0x18, 0x24}) {
    sOisCalData got[2];
    for (int n = 0; n < 2; ++n) {
      CalibrationImage m = FormatOne(project);
      StopSection(m, 0x84);
      StopQuadSet(m, 0.0f, n ? kSecondOrder : 0.0f);
      got[n] = Ois(m);
    }
    EXPECT_EQ(same(got[0], false, got[1], false), project == 0x18) << int(project);
  }
}

// ---------------------------------------------------------------- first format

TEST_F(NvmApsVusk, TheFirstFormatsScaleControllerAndCouplingsByProject) {
  // The scale k of each project through the drive and hall conversions
  // (f = 0.5, drive gain 2, hall gain 4, kept value 0.5).
  struct Scale {
    uint8_t project;
    float k;
  } const scales[] = {{0x23, 1.4f}, {0x17, 1.22f}, {0x18, 1.0f}, {0x24, 1.0f}, {0x19, 1.22f}};
  for (Scale const& c : scales) {
    CalibrationImage m = FormatOne(c.project);
    VuskSection(m, 4);
    sOisCalData const o = Ois(m);
    SCOPED_TRACE(int(c.project));
    double const k = c.k;
    EXPECT_EQ(o.micronsToB[0], static_cast<int16_t>(2.0 / 0.5 / k * 256.0));
    EXPECT_EQ(o.hToMicrons[0], static_cast<int32_t>(k * 65536.0 / (8.0 * 0.5)));
  }
  // Project 0x19's controller by actuator.
  for (uint8_t actuator : {1, 2}) {
    CalibrationImage m = FormatOne(0x19, 0x19, 0x30, 1, actuator);
    VuskSection(m, 4);
    EXPECT_EQ(Ois(m).controllerVersion, actuator == 1 ? 10u : 9u);
  }
  // Project 0x18 on builds 0x31 and 0x20 keeps only the first positive
  // vertical-field coupling.
  for (uint8_t build : {0x31, 0x20, 0x30}) {
    CalibrationImage m = FormatOne(0x18, 0x19, build);
    VuskSection(m, 4);
    m.F16(kVusk + 78, 0.125f), m.F16(kVusk + 80, 0.25f), m.F16(kVusk + 82, 0.375f), m.F16(kVusk + 84, 0.5f);
    sOisCalData const o = Ois(m);
    bool const cleared = build != 0x30;
    SCOPED_TRACE(int(build));
    EXPECT_EQ(o.vusk_BzH_emCoupling_p[0], 0.25f);
    EXPECT_EQ(o.vusk_BzH_emCoupling_p[1], cleared ? 0.0f : 0.5f);
    EXPECT_EQ(o.vusk_BzH_emCoupling_n[0], cleared ? 0.0f : 0.125f);
    EXPECT_EQ(o.vusk_BzH_emCoupling_n[1], cleared ? 0.0f : 0.375f);
  }
  // Project 0x36 (k = 1) of the second format: the hall conversion of an
  // exact quotient, 65536 / (8 x 0.5).
  CalibrationImage m = FormatTwo(0x36);
  VuskSection(m, 5);
  EXPECT_EQ(Ois(m).hToMicrons[0], 16384);
}

// ---------------------------------------------------------------- alignment

TEST_F(NvmApsVusk, TheKeptValuesOfEachAlignment) {
  // Four different kept values: 48 and 54 when the axes are not swapped,
  // 52 and 50 when they are; through the hall conversion k 65536 / (gain /
  // f x kept), gains 4 and 8 (8 and 4 swapped), f = 0.5, k = 1.4.
  for (float hallX : {0.0f, 25.0f}) {
    CalibrationImage m = FormatTwo(0x2c);
    VuskSection(m, 5, hallX, hallX + 90.0f);
    m.F16(kVusk + 48, 0.5f), m.F16(kVusk + 50, 0.125f), m.F16(kVusk + 52, 0.75f), m.F16(kVusk + 54, 0.25f);
    sOisCalData const o = Ois(m);
    bool const swapped = hallX > 20.0f;
    SCOPED_TRACE(hallX);
    double const k = 1.4f;
    double const kept[2] = {swapped ? 0.75 : 0.5, swapped ? 0.125 : 0.25};
    double const gain[2] = {swapped ? 16.0 : 8.0, swapped ? 8.0 : 16.0};
    EXPECT_EQ(o.hToMicrons[0], static_cast<int32_t>(k * 65536.0 / (gain[0] * kept[0])));
    EXPECT_EQ(o.hToMicrons[1], static_cast<int32_t>(k * 65536.0 / (gain[1] * kept[1])));
  }
}

// ---------------------------------------------------------------- version 8 and later

TEST_F(NvmApsVusk, VersionEightsQuadTermsOfProject0x36FromTheirOffsets) {
  // A different value in every 24-bit word from 86 on (signs +1, f = 0.5,
  // kept values 0.5 and 0.25).
  CalibrationImage m = FormatTwo(0x36);
  VuskSection(m, 0x88);
  auto at = [](size_t offset) { return 0.25f * static_cast<float>((offset - 86) / 3 + 1); };
  for (size_t o = 86; o < 146; o += 3) m.F24(kVusk + o, at(o));
  sOisCalData const o = Ois(m);
  double const f = 0.5, w1 = 0.5, w2 = 0.25;
  for (size_t e = 0; e < 2; ++e) {
    SCOPED_TRACE(e);
    size_t const d = 3 * e;
    EXPECT_FLOAT_EQ(o.vusk_B1_quad_y[e], static_cast<float>(at(104 + d) * f * 256.0));
    EXPECT_FLOAT_EQ(o.vusk_B2_quad_x[e], static_cast<float>(at(98 + d) * f * 256.0));
    EXPECT_FLOAT_EQ(o.vusk_H0_quad_y[e], static_cast<float>(at(128 + d) * f * 256.0 / w1));
    EXPECT_FLOAT_EQ(o.vusk_H1_quad_y[e], static_cast<float>(at(134 + d) * f * 256.0 / w2));
    EXPECT_FLOAT_EQ(o.vusk_H0_quad_x[e], static_cast<float>(at(140 + d) * f * 256.0 / w1));
    EXPECT_FLOAT_EQ(o.vusk_H1_quad_x[e], static_cast<float>(at(122 + d) * f * 256.0 / w2));
  }
}

TEST_F(NvmApsVusk, TheSecondViscoElasticTermsResonanceByVersion) {
  struct Case {
    uint8_t version;
    size_t res;
  } const cases[] = {{9, 210}, {16, 198}};
  for (Case const& c : cases) {
    CalibrationImage m = FormatTwo(0x36);
    VuskSection(m, c.version);
    for (size_t k = 0; k < 5; ++k) m.F16(kVusk + c.res + 2 * k, 10.5f + static_cast<float>(k));
    sOisCalData const o = Ois(m);
    SCOPED_TRACE(int(c.version));
    for (int axis = 0; axis < 2; ++axis) {
      EXPECT_EQ(o.viscoElastic[axis][4], 10.5f + static_cast<float>(axis)) << axis;  // resonance Hz
      EXPECT_EQ(o.viscoElastic[axis][5], 12.5f + static_cast<float>(axis)) << axis;  // resonance Q
      EXPECT_EQ(o.viscoElastic[axis][6], 14.5f) << axis;                             // temperature
    }
  }
}

// ---------------------------------------------------------------- lines

TEST_F(NvmApsVusk, TheStabilisationSectionsCreationAndInfoLines) {
  // Creation: the version without the quad-set bit, and the version each
  // level of the chain names.
  struct Creation {
    bool formatOne;
    uint8_t byte0;
    char const* line;
  } const creations[] = {{false, 0x86, "CNVMParserDorvaneCal_H2V6 pDorvaneCal = "},
                         {false, 0x86, " version = 0x6, NOTE based on version 0x5\n"},
                         {false, 0x87, " version = 0x7, NOTE extends on version 0x6\n"},
                         {false, 0x85, " version = 0x5\n"},
                         // Format 1: each level of the chain logs the section's version.
                         {true, 0x06, "CNVMParserDorvaneCalV4 pDorvaneCal = "},
                         {true, 0x06, " version = 0x6\nCNVMParserDorvaneCalV5 pDorvaneCal = "},
                         {true, 0x06, " version = 0x6, NOTE extends on version 0x4\nCNVMParserDorvaneCalV6 pDorvaneCal = "},
                         {true, 0x06, " version = 0x6, NOTE only name change from version 0x5\n"}};
  for (Creation const& c : creations) {
    CalibrationImage m = c.formatOne ? FormatOne(0x23) : FormatTwo(0x2c);
    VuskSection(m, c.byte0);
    yomble::testing::Clear();
    auto p = Parse(m);
    EXPECT_NE(Printed().find(c.line), std::string::npos) << c.line << Printed();
  }
  // Info: the version byte, then the visco-elastic words of the versions
  // that carry them.
  struct Info {
    uint8_t version;
    std::vector<std::pair<size_t, float>> f32;
    size_t temp;
    char const* lines;
  } const infos[] = {
      {7,
       {{166, 1.5f}, {170, 2.5f}, {174, 3.5f}, {178, 4.5f}},
       182,
       " /   7\n  vusk_ViscoElastic_tau_x = 1.500\n  vusk_ViscoElastic_rho_x = 2.500\n"
       "  vusk_ViscoElastic_tau_y = 3.500\n  vusk_ViscoElastic_rho_y = 4.500\n  vusk_ViscoElastic_temp  = 40.5\n"},
      {8,
       {{178, 1.5f}, {182, 2.5f}, {186, 3.5f}, {190, 4.5f}},
       194,
       " /   8\n  vusk_ViscoElastic_tau_x = 1.500\n  vusk_ViscoElastic_rho_x = 2.500\n"
       "  vusk_ViscoElastic_tau_y = 3.500\n  vusk_ViscoElastic_rho_y = 4.500\n  vusk_ViscoElastic_temp  = 40.5\n"},
      // Versions 10 and 17 print the pointer line alone.
      {10, {{194, 1.5f}, {198, 2.5f}}, 218, " /  10\n"},
      {17, {{194, 1.5f}, {198, 2.5f}}, 218, " /  17\n"},
      {9,
       {{194, 1.5f}, {198, 2.5f}, {202, 3.5f}, {206, 4.5f}},
       218,
       " /   9\n  vusk_ViscoElastic_tau_x2 = 1.500\n  vusk_ViscoElastic_rho_x2 = 2.500\n"
       "  vusk_ViscoElastic_tau_y2 = 3.500\n  vusk_ViscoElastic_rho_y2 = 4.500\n  vusk_ViscoElastic_temp  = 40.5\n"},
      {16,
       {{166, 1.125f}, {170, 2.125f}, {174, 3.125f}, {178, 4.125f}, {182, 5.125f}, {186, 6.125f}, {190, 7.125f},
        {194, 8.125f}},
       206,
       " /  16\n  vusk_ViscoElastic_tau_x = 1.125\n  vusk_ViscoElastic_rho_x = 2.125\n"
       "  vusk_ViscoElastic_tau_y = 3.125\n  vusk_ViscoElastic_rho_y = 4.125\n"
       "  vusk_ViscoElastic_tau_x2 = 5.125\n  vusk_ViscoElastic_rho_x2 = 6.125\n"
       "  vusk_ViscoElastic_tau_y2 = 7.125\n  vusk_ViscoElastic_rho_y2 = 8.125\n  vusk_ViscoElastic_temp  = 40.5\n"},
  };
  for (Info const& c : infos) {
    CalibrationImage m = FormatTwo(0x36);
    VuskSection(m, c.version);
    for (auto const& w : c.f32) m.F32(kVusk + w.first, w.second);
    m.F16(kVusk + c.temp, 40.5f);
    auto p = Parse(m);
    yomble::testing::Clear();
    p->SectionParser(kNvmDorvaneCal)->Info();
    std::string const out = Printed();
    SCOPED_TRACE(int(c.version));
    EXPECT_EQ(out.find("\n  pDorvaneCal          0x"), 0u) << out;
    EXPECT_NE(out.find(c.lines), std::string::npos) << out;
    // Nothing follows the lines of its version.
    EXPECT_EQ(out.size() - out.find(c.lines), std::string(c.lines).size()) << out;
  }
  // The re-calibration: its version nibble at creation and in Info.
  CalibrationImage m = FormatTwo(0x2c);
  VuskSection(m, 5);
  m.U16(16, kReCal);
  m.U8(kReCal, 0x46);
  yomble::testing::Clear();
  auto p = Parse(m);
  EXPECT_NE(Printed().find("CNVMParserDorvaneReCal_H2V4 pDorvaneReCal = "), std::string::npos) << Printed();
  EXPECT_NE(Printed().find(" version = 0x4\n"), std::string::npos) << Printed();
  yomble::testing::Clear();
  p->SectionParser(kNvmDorvaneReCal)->Info();
  std::string const out = Printed();
  EXPECT_EQ(out.find("\n  pDorvaneReCal       0x"), 0u) << out;
  EXPECT_NE(out.find(" /   4\n"), std::string::npos) << out;
}

}  // namespace
