// The statistics pipe's colour path for a frame, over the direct driver on
// the ISP model: the gains worked by hand (the input stage saturating, the
// channel gains held to their limit), the tone map's weights, the
// built-in linearisation table, which table a channel loads, the colour
// matrices and AF filters at the frame's gains, a follower channel
// keeping its master's settings, and the AF clips of a channel processed
// on its own.
#include "camera/festat_colour.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/festat_commands.h"
#include "camera/festat_types.h"
#include "fe_fixture.h"

namespace {

using camera_fe_testing::FrontEndTest;

constexpr uint64_t kBlock = 0x1C000;

TEST(CameraFEStatColourGains, TheInputStageSaturatesAndTheChannelGainsAreHeldTogether) {
  struct Case {
    char const* what;
    uint16_t g0;
    uint32_t digital, factor, red, blue;
    uint32_t input, overflow;
    uint64_t overall, r, g, b;
  } const cases[] = {
      // 4623 x 16 x 256/289 = 65,521.9: the stage carries it.
      {"just inside", 4623, 0x2000, 256, 16384, 16384, 65522, 256, 9248, 18496, 18496, 18496},
      // 5000 gives 70,865: clamped, the rest 70,865 x 256 / 65,535 = 276.
      {"saturated", 5000, 0x2000, 256, 16384, 16384, 65535, 276, 9248, 19941, 19941, 19941},
      {"the factor halves the digital gain", 1000, 0x2000, 128, 32768, 8192, 14173, 256, 4624, 18496, 9248, 4624},
      // Red 65,535 would give 295,931: k = 33,553,408 / 295,931 = 113 and
      // all three scaled by 113/256.
      {"held to the limit", 1000, 0x8000, 256, 65535, 16384, 14173, 256, 36992, 130625, 32657, 32657},
      {"no gain", 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, 0},
  };
  for (Case const& c : cases) {
    sFEStatGains const k = FEStatGainsCompute(c.g0, c.digital, c.factor, c.red, c.blue);
    EXPECT_EQ(k.input, c.input) << c.what;
    EXPECT_EQ(k.overflow, c.overflow) << c.what;
    EXPECT_EQ(k.overall, c.overall) << c.what;
    EXPECT_EQ(k.red, c.r) << c.what;
    EXPECT_EQ(k.green, c.g) << c.what;
    EXPECT_EQ(k.blue, c.b) << c.what;
    EXPECT_LE(std::max({k.red, k.green, k.blue}), kFEStatChannelGainLimit) << c.what;
  }
  // The largest gains the frame can ask for neither wrap nor vanish: the
  // largest channel ends at the limit (the scale factor of 33,553,408 /
  // largest would be 0), green keeps its share of red.
  sFEStatGains const top = FEStatGainsCompute(0xFFFF, 0xFFFFFFFFull, 0xFFFF, 0xFFFF, 0xFFFF);
  EXPECT_EQ(top.input, 65535u);
  EXPECT_LE(std::max({top.red, top.green, top.blue}), kFEStatChannelGainLimit);
  EXPECT_GT(top.red, kFEStatChannelGainLimit - 2048);
  EXPECT_NEAR(static_cast<double>(top.green) / static_cast<double>(top.red), 0.25, 0.001);
}

TEST(CameraFEStatColourGains, TheToneMapWeightsComeFromTheMatrixColumns) {
  struct Case {
    char const* what;
    int16_t ccm[9];
    int16_t w[3];
  } const cases[] = {
      {"identity", {16384, 0, 0, 0, 16384, 0, 0, 0, 16384}, {682, 682, 682}},
      {"columns 16000, 9000, 17000", {20000, -5000, -1000, -3000, 18000, -1000, -1000, -4000, 19000}, {780, 438, 828}},
      {"a negative column counts 0", {-20000, 0, 0, 0, 16384, 0, 0, 0, 16384}, {0, 1024, 1024}},
      {"all columns 0", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},
      {"all negative", {-1, -1, -1, -1, -1, -1, -1, -1, -1}, {0, 0, 0}},
  };
  for (Case const& c : cases) {
    int16_t w[3];
    FEStatLTMLumaWeights(c.ccm, w);
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(w[k], c.w[k]) << c.what << " " << k;
  }
}

TEST(CameraFEStatColourGains, TheBuiltInLinearisationRisesThroughItsRowsWithin30OfTheLine) {
  uint32_t t[kFEStatSlinEntries];
  FEStatBuiltInSlin(t);
  uint32_t const rows[][2] = {{0, 0},       {1, 256},     {2, 512},     {3, 768},     {4, 1012},
                              {5, 1265},    {8, 2024},    {16, 4067},   {32, 8166},   {64, 16364},
                              {128, 32760}, {192, 49156}, {255, 65296}, {256, 65535}};
  for (auto const& r : rows) EXPECT_EQ(t[r[0]], r[1]) << r[0];
  for (uint32_t i = 0; i < kFEStatSlinEntries; ++i) {
    if (i) {
      EXPECT_GT(t[i], t[i - 1]) << i;
    }
    int64_t const d = int64_t{t[i]} - 256 * int64_t{i};
    EXPECT_LE(d < 0 ? -d : d, 30) << i;
  }
}

TEST(CameraFEStatColourGains, OnlyACompositeFrameWithTheHostsBypassByteIsPassedRaw) {
  std::vector<uint8_t> m(4096, 0);
  uint32_t const count = 30, at = 1024;
  std::memcpy(m.data() + 16, &count, 4);
  std::memcpy(m.data() + 0x14, &at, 4);
  m[at + 0x49] = 1;
  EXPECT_TRUE(FEStatHostBypass(m.data(), m.size(), 5));
  EXPECT_FALSE(FEStatHostBypass(m.data(), m.size(), 4));
  m[at + 0x49] = 2;
  EXPECT_FALSE(FEStatHostBypass(m.data(), m.size(), 5));
  m[at + 0x49] = 1;
  // The section ends before its byte, or the table has no such entry.
  EXPECT_FALSE(FEStatHostBypass(m.data(), at + 0x49, 5));
  uint32_t const few = 0;
  std::memcpy(m.data() + 16, &few, 4);
  EXPECT_FALSE(FEStatHostBypass(m.data(), m.size(), 5));
  EXPECT_FALSE(FEStatHostBypass(nullptr, 4096, 5));
}

class CameraFEStatColour : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    std::memset(h.get(), 0, sizeof *h);
    for (uint32_t i = 0; i < kFEStatSlinEntries; ++i) {
      masterTable[i] = 1000 + i;
      otherTable[i] = 2000 + i;
    }
  }
  uint32_t A(uint64_t o) { return hw.pipe0.Peek<uint32_t>(kBlock + o); }
  // The linearisation tables written since the log was cleared.
  std::vector<uint32_t> SlinData() { return Writes(kBlock + 0x8C); }
  bool SlinOn() { return (A(0x54) & 1) == 0; }
  // The colour matrix and second conversion the filter keeps: identity
  // (1.0 = 16384) and 256 on the diagonal.
  static void Matrices(CFEStatCommands& c) {
    sFEStatCSCConfig csc{};
    sFEStatCSC2Config csc2{};
    for (unsigned i = 0; i < 3; ++i) {
      csc.first[4 * i] = 16384;
      csc2.coefficient[4 * i] = 256;
    }
    std::vector<uint8_t> p(1 + CFEStatCommands::kCSCRecord, 1);
    std::memcpy(p.data() + 1, &csc, CFEStatCommands::kCSCRecord);
    ASSERT_EQ(c.Process(kFEStatCSCConfigSet, p.data(), static_cast<uint32_t>(p.size()), CFEStatCommands::kReset), 0u);
    p.assign(1 + CFEStatCommands::kCSC2Record, 1);
    std::memcpy(p.data() + 1, &csc2, CFEStatCommands::kCSC2Record);
    ASSERT_EQ(c.Process(kFEStatCSC2ConfigSet, p.data(), static_cast<uint32_t>(p.size()), CFEStatCommands::kReset), 0u);
  }
  // A frame at unit gains: G0 4623 (the stage's 65,522), digital 0x2000,
  // red correction 2.0, blue 0.5.
  sFEStatColourFrame Frame() const {
    sFEStatColourFrame f;
    f.frameGain = 4623;
    f.secondaryGain = 1000;
    f.digitalGain = 0x2000;
    f.statWBGain[0] = f.statWBGain[1] = f.statWBGain[2] = 4096;
    f.correctionGain[0] = 32768;
    f.correctionGain[1] = 8192;
    for (unsigned i = 0; i < 3; ++i) f.ccm[4 * i] = 16384;
    f.masterSlin = masterTable;
    f.otherSlin = otherTable;
    return f;
  }
  std::unique_ptr<_FE_3A_Stats_Wendo> h = std::make_unique<_FE_3A_Stats_Wendo>();
  uint32_t masterTable[kFEStatSlinEntries], otherTable[kFEStatSlinEntries];
};

TEST_F(CameraFEStatColour, AFramesGainsReachEveryStageOfTheStatisticsColourPath) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Matrices(c);
    sFEStatColourFrame f = Frame();
    c.ColourSetup(f);
    // The input stage: gain 65,522 and the pedestal, on every colour.
    for (unsigned ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(A(CFEStatsProgram::kIBLC + 0x14 + 4 * ch), 65522u) << ch;
      EXPECT_EQ(A(CFEStatsProgram::kIBLC + 0x24 + 4 * ch), 0u) << ch;
      EXPECT_EQ(A(CFEStatsProgram::kIBLC + 0x34 + 4 * ch), 7483u) << ch;
    }
    EXPECT_EQ(f.secondaryGain, 1000);
    // The local statistics' white balance 4096 x 289/256 = 4624 on the
    // diagonal; the pedestal out.
    EXPECT_EQ(A(0x4858), 4624u);
    EXPECT_EQ(A(0x4858 + 4 * 4), 4624u);
    EXPECT_EQ(A(0x4858 + 4 * 1), 0u);
    EXPECT_EQ(A(0x487C) & 0xFFFF, static_cast<uint32_t>(-7483) & 0xFFFF);
    EXPECT_EQ(A(0x60F0), 682u);
    // G = 9248: green 18,496, red 36,992, blue 9,248 (the overall gain).
    int16_t ccm[9];
    drv.CCMCoefficientsGet(ccm);
    EXPECT_EQ(ccm[0], static_cast<int16_t>(36992));  // the low 16 bits of red
    EXPECT_EQ(ccm[4], 18496);
    EXPECT_EQ(ccm[8], 9248);
    EXPECT_EQ(ccm[1], 0);
    int16_t y[3];
    drv.AFbayerYCSCCoeffGet(y);
    // 4899 x 18,496 >> 14, 9617 x 9,248 >> 14, 1868 x 4,624 >> 14.
    EXPECT_EQ(y[0], 5530);
    EXPECT_EQ(y[1], 5428);
    EXPECT_EQ(y[2], 527);
    int16_t horz[4][4];
    drv.AFHorzFiltCoefGet(horz);
    EXPECT_EQ(horz[0][3], 7628);    // 6757 x green 18,496 >> 14
    EXPECT_EQ(horz[0][0], -984);    // -871 x 18,496 >> 14, rounded down
    EXPECT_EQ(horz[2][3], 3814);    // blue 9,248
    EXPECT_EQ(horz[3][3], 7628);    // green again
    int16_t c2[9];
    drv.csc2CoefficientsGet(c2);
    EXPECT_EQ(c2[0], 289);  // 256 x (256 x 9,248 >> 13) >> 8
    int rows[6][3];
    drv.AWBAEStatsDBGainGet(rows);
    EXPECT_EQ(rows[0][0], 0x4840);
    EXPECT_EQ(rows[5][2], 0x4000);
    drv.AWBAEStatsDBOffsetGet(rows);
    EXPECT_EQ(rows[0][1] & 0xFFFF, -7483 & 0xFFFF);  // 16-bit two's complement
    EXPECT_EQ(rows[1][1], 0);
    // The gradient kernels in both colour spaces; a master sets no clips.
    int16_t k[9];
    drv.GetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(1), 0, k);
    EXPECT_EQ(k[0], -4916);
    EXPECT_EQ(k[3], -16384);
    EXPECT_EQ(A(0x47FC), 0u);
  });
}

TEST_F(CameraFEStatColour, EachChannelLoadsTheLinearisationTableItsRoleAsksFor) {
  enum Table { kNone, kMaster, kOther, kBuiltIn };
  struct Case {
    char const* what;
    bool master, own, bypass;
    uint8_t flag, builtIn;
    uint32_t builtInWord;
    bool masterGiven;
    Table table;
  } const cases[] = {
      {"master, flagged", true, false, false, 1, 0, 0, true, kMaster},
      {"master, no flag", true, false, false, 0, 0, 0, true, kNone},
      {"master passed raw", true, false, true, 1, 0, 0, true, kNone},
      {"master, built-in asked", true, false, false, 1, 1, 5, true, kBuiltIn},
      {"master, built-in byte with word 0", true, false, false, 1, 1, 0, true, kMaster},
      {"master, flagged, no table given", true, false, false, 1, 0, 0, false, kNone},
      {"follower, flagged", false, false, false, 1, 0, 0, true, kOther},
      {"follower, no flag", false, false, false, 0, 0, 0, true, kNone},
      {"follower passed raw", false, false, true, 1, 0, 0, true, kNone},
      {"own processing, built-in", false, true, false, 1, 1, 5, true, kBuiltIn},
      {"own processing, flag only", false, true, false, 1, 0, 0, true, kNone},
  };
  OnKernel([&] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 1);
    for (Case const& k : cases) {
      sFEStatColourFrame f = Frame();
      f.master = k.master;
      f.ownProcessing = k.own;
      f.bypass = k.bypass;
      f.slinFlag[1] = k.flag;
      f.builtInSlin = k.builtIn;
      f.builtInSlinWord = k.builtInWord;
      if (!k.masterGiven) f.masterSlin = nullptr;
      hw.log().Clear();
      c.ColourSetup(f);
      std::vector<uint32_t> const data = SlinData();
      EXPECT_EQ(SlinOn(), k.table != kNone) << k.what;
      if (k.table == kNone) continue;
      ASSERT_GE(data.size(), kFEStatSlinEntries) << k.what;
      uint32_t const first = data[data.size() - kFEStatSlinEntries + 1];  // entry 1 of the last table
      EXPECT_EQ(first, k.table == kMaster ? 1001u : k.table == kOther ? 2001u : 256u) << k.what;
    }
  });
}

TEST_F(CameraFEStatColour, AFollowerKeepsItsMastersSettingsAndAnOwnChannelGetsItsClips) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 1);
    Matrices(c);
    sFEStatColourFrame f = Frame();
    c.ColourSetup(f);
    int16_t before[9], after[9], horzBefore[4][4], horzAfter[4][4];
    drv.CCMCoefficientsGet(before);
    drv.AFHorzFiltCoefGet(horzBefore);
    // A follower at twice the gain: only its input stage and linearisation.
    sFEStatColourFrame follower = Frame();
    follower.master = false;
    follower.digitalGain = 0x4000;
    follower.frameGain = 5000;
    c.ColourSetup(follower);
    drv.CCMCoefficientsGet(after);
    drv.AFHorzFiltCoefGet(horzAfter);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    EXPECT_EQ(std::memcmp(horzBefore, horzAfter, sizeof horzBefore), 0);
    EXPECT_EQ(A(CFEStatsProgram::kIBLC + 0x14), 65535u);
    EXPECT_EQ(follower.secondaryGain, 1078);  // 1000 x 276 >> 8
    EXPECT_EQ(A(0x47FC), 0u);
    // Its own processing: the matrices at its gains, the difference
    // kernels of mode 2 and the clips for G0 5000 (15,872,000 / 5000).
    follower.ownProcessing = 1;
    follower.afFilterMode = 2;
    follower.secondaryGain = 1000;
    c.ColourSetup(follower);
    drv.CCMCoefficientsGet(after);
    EXPECT_NE(after[4], before[4]);
    int16_t k[9];
    drv.GetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(1), 0, k);
    EXPECT_EQ(k[0], -16384);
    EXPECT_EQ(k[1], 16384);
    EXPECT_EQ(A(0x4800), 0xFFFFu);
    EXPECT_EQ(A(0x47FC), 62000u);
    EXPECT_EQ(A(0x47F0), 3174u);
    EXPECT_EQ(A(0x47EC), 3174u);
    EXPECT_EQ(A(0x47F4), 3174u);
    // G0 0: the horizontal clips 0.
    follower.frameGain = 0;
    c.ColourSetup(follower);
    EXPECT_EQ(A(0x47F0), 0u);
  });
}

TEST_F(CameraFEStatColour, AFSkipFlagsLeaveTheAFFiltersAndARawFrameRunsAtUnitGains) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Matrices(c);
    for (unsigned skip = 0; skip < 2; ++skip) {
      int16_t const marker[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
      drv.AFHorzFiltCoefSet(marker);
      int16_t const kernel[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
      drv.SetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(1), 0, kernel);
      sFEStatColourFrame f = Frame();
      f.afSkip[skip] = 1;
      c.ColourSetup(f);
      int16_t horz[4][4], k[9];
      drv.AFHorzFiltCoefGet(horz);
      drv.GetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(1), 0, k);
      EXPECT_EQ(std::memcmp(horz, marker, sizeof horz), 0) << skip;
      EXPECT_EQ(k[0], 7) << skip;
    }
    // A raw frame: shading and black level off, white balance 0x1000,
    // digital gain 0x2000 and correction gains 1.0 whatever the frame says.
    sFEStatColourFrame f = Frame();
    f.bypass = true;
    f.statWBGain[0] = 9000;
    f.digitalGain = 0x4000;  // the pass-through's own 0x2000 instead
    c.ColourSetup(f);
    EXPECT_EQ(A(CFEStatsProgram::kLSC) & 1, 1u);
    EXPECT_EQ(A(CFEStatsProgram::kBLC) & 1, 1u);
    EXPECT_EQ(A(0x4858), 4624u);
    int16_t ccm[9];
    drv.CCMCoefficientsGet(ccm);
    EXPECT_EQ(ccm[0], 18496);
    EXPECT_EQ(ccm[8], 18496);
    // Without a driver nothing is touched.
    CFEStatCommands none(nullptr, h.get(), 0);
    sFEStatColourFrame g = Frame();
    none.ColourSetup(g);
    EXPECT_EQ(g.secondaryGain, 1000);
  });
}

TEST_F(CameraFEStatColour, AResetRestoresTheAFCoefficientsTheGainsScale) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    std::vector<uint8_t> p(1 + 32, 0);
    p[0] = 1;
    ASSERT_EQ(c.Process(kFEStatAFHorzFiltCoefSet, p.data(), static_cast<uint32_t>(p.size()), CFEStatCommands::kReset),
              0u);
    EXPECT_EQ(c.HorzFilterCoefficient(3), 0);
    std::vector<uint8_t> r = {1, 1};  // keep the hardware
    ASSERT_EQ(c.Process(kFEStatReset, r.data(), 2, CFEStatCommands::kReset), 0u);
    int16_t const row[4] = {-871, -1149, -1358, 6757};
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(c.HorzFilterCoefficient(i), row[i % 4]) << i;
  });
}

}  // namespace
