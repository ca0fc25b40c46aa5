// The white-balance engine: defaults, the schemes, gray world, the
// statistics intake with hostile layouts, the setters' limits and the
// 2D-histogram white point following a change of illuminant within the
// step limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "awb_fixture.h"
#include "camera/awb_engine.h"

namespace {

using awbtest::Meta;
using awbtest::Stats;

class CameraAWBEngine : public ::testing::Test {
 protected:
  CAWBAFEWendo e{"AWB00Dev", nullptr};
};

TEST_F(CameraAWBEngine, NewEngineReportsDefaults) {
  EXPECT_EQ(e.CCT(), 4000u);
  uint32_t r, g, b;
  e.GetPreCCMGain(&r, &g, &b);
  EXPECT_EQ(r, 7611u);
  EXPECT_EQ(g, 4096u);
  EXPECT_EQ(b, 9183u);
  EXPECT_EQ(e.Stable(), 0);
  EXPECT_EQ(e.GetScheme(), kAWBSchemeGrayWorld);
  EXPECT_EQ(e.mUseTileChromaHist, 1);
  EXPECT_EQ(e.mManualWBGain[0], 11146);
  EXPECT_EQ(e.mManualWBGain[2], 6527);
  EXPECT_EQ(e.mManualCCTTag, 0xdeadbeefu);
  EXPECT_EQ(e.mCCTStepMargin, 100u);
  EXPECT_EQ(e.mFrameCountMax, 18);
  EXPECT_EQ(e.mSettleFrames, 16);
  EXPECT_EQ(e.mColorHistConfig.zoomPan1, kFEStatColorHistDefault.zoomPan1);
  EXPECT_EQ(e.mColorHistConfig.zoomPan3, kFEStatColorHistDefault.zoomPan3);
  EXPECT_EQ(std::memcmp(&e.mCSCConfig, &kFEStatCSCDefault, sizeof kFEStatCSCDefault), 0);
  uint32_t lo, hi;
  CAWBAFEWendo::GetManualCCTRange(&lo, &hi);
  EXPECT_EQ(lo, 2500u);
  EXPECT_EQ(hi, 6500u);
  // The scheme: gray world until SetScheme, then 2D histogram after a reset.
  e.SetScheme(kAWBSchemeTapToWB);
  e.MinimalReset();
  EXPECT_EQ(e.GetScheme(), kAWBScheme2DHist);
}

// The configuration a channel starts with puts lights on the temperature
// table by their red-to-blue ratio: the white of the first gains (4000 K)
// on its 4000 K, warmer lights lower and cooler ones higher, the ends of
// the lights it covers (red 6.8 and 0.37 times blue) at the table's ends,
// and every one of them inside the histogram's rows.
TEST_F(CameraAWBEngine, TheStartingConfigurationPutsTheLightsOnTheTemperatureTable) {
  CAWBAFEWendo e{"AWB00Dev", nullptr};
  struct Case {
    char const* what;
    float r, g, b;  // 8-bit means
    uint32_t lowest, highest;
  } const cases[] = {
      {"the white of the first gains", 0.538f * 200, 200, 0.446f * 200, 3950, 4050},
      {"a warm light", 0.8f * 200, 200, 0.3f * 200, 3000, 3300},
      {"a neutral light", 200, 200, 200, 4150, 4400},
      {"a cool light", 0.4f * 200, 200, 0.7f * 200, 5150, 5400},
      {"red 6.8 times blue", 6.8f * 25, 200, 25, 2500, 2560},
      {"red 0.37 times blue", 0.37f * 200, 100, 200, 6400, 6500},
  };
  for (Case const& c : cases) {
    float x, y;
    e.ColorToBin(c.r, c.g, c.b, &x, &y);
    uint32_t const k = e.GetCCTFromColorRatio(x);
    EXPECT_GE(k, c.lowest) << c.what << " x " << x;
    EXPECT_LE(k, c.highest) << c.what << " x " << x;
    EXPECT_GT(y, 1) << c.what;
    EXPECT_LT(y, 30) << c.what;
  }
}

TEST_F(CameraAWBEngine, DefaultTables) {
  const int16_t nodes[6] = {1, 60, 400, 1500, 6400, 20000};
  EXPECT_EQ(0, std::memcmp(e.mLuxNodes, nodes, sizeof nodes));
  EXPECT_EQ(e.mNumLuxNodes, 6);
  EXPECT_EQ(e.mProjPoints[0][0], 1977);
  EXPECT_EQ(e.mProjPoints[14][1], 3185);  // the third polygon repeats the second
  EXPECT_EQ(e.mProjPoints[29][0], 3080);
  EXPECT_EQ(e.mDayProjPoints[0][1], 6288);
  EXPECT_EQ(e.mXToCCTLut[7].x, 2757);
  EXPECT_EQ(e.mXToCCTLut[7].cct, 6500);
  EXPECT_EQ(e.mCCM2DCoeff[5][8], 441);
  EXPECT_EQ(e.mSnowProjX[5], 2930);
  EXPECT_EQ(e.mHistTrimFilterV[7], 98);
  EXPECT_EQ(e.mHistTrimFilterV[12], 12);
  EXPECT_EQ(e.mHistTrimScaleProfile[11], 0);
  EXPECT_EQ(e.mHistTrimScaleProfile[12], 64);
  EXPECT_EQ(e.mHistTrimScaleProfile[14], 192);
  EXPECT_EQ(e.mHistTrimScaleProfile[31], 256);
  EXPECT_EQ(e.mTileStatsYTH[1], 56576);
  EXPECT_EQ(e.mCCMStrengthTuning.count, 4u);
  EXPECT_EQ(e.mCCMStrengthTuning.y[3], 455u);
  for (unsigned k = 0; k < 6; ++k)
    for (unsigned i = 0; i < 1024; i += 97) EXPECT_EQ(e.mHistWeightTables[k][i], 1);
  // 32 log2 i rounded, with the fixed ends.
  struct {
    unsigned i;
    uint16_t v;
  } const logs[] = {{0, 0}, {1, 16}, {2, 32}, {3, 51}, {100, 213}, {128, 224}, {253, 255}, {254, 255}, {255, 255}};
  for (auto const& c : logs) EXPECT_EQ(CAWBAFEWendo::Log2Lut(c.i), c.v) << c.i;
}

TEST_F(CameraAWBEngine, PropertiesAndUnknownIds) {
  struct {
    uint32_t id;
    uint8_t CAWBAFEWendo::*field;
  } const cases[] = {{1024, &CAWBAFEWendo::mHoldAfterSettle},
                     {1025, &CAWBAFEWendo::mFlickerAWBOn},
                     {1026, &CAWBAFEWendo::mSpatialCCMOn},
                     {1027, &CAWBAFEWendo::mSnowScene}};
  for (auto const& c : cases) {
    e.PropertyWrite(c.id, 7);
    EXPECT_EQ(e.*c.field, 1) << c.id;
    uint32_t v = 99;
    e.PropertyRead(c.id, &v);
    EXPECT_EQ(v, 1u) << c.id;
    e.PropertyWrite(c.id, 0);
    EXPECT_EQ(e.*c.field, 0) << c.id;
  }
  uint32_t v = 1234;
  e.PropertyRead(1030, &v);
  EXPECT_EQ(v, 1234u);
  e.PropertyWrite(1030, 1);
  e.PropertyRead(1023, nullptr);
}

TEST_F(CameraAWBEngine, CalibrationWindows) {
  e.SetManualColorCalGain(13925, 18843);
  EXPECT_EQ(e.mManualColorCalGain[0], 16384);
  EXPECT_EQ(e.mManualColorCalGain[1], 16384);
  e.SetManualColorCalGain(13926, 18842);
  EXPECT_EQ(e.mManualColorCalGain[0], 13926);
  EXPECT_EQ(e.mManualColorCalGain[1], 18842);
  e.SetManualColorCalGain(20000, 15000);
  EXPECT_EQ(e.mManualColorCalGain[0], 16384);
  EXPECT_EQ(e.mManualColorCalGain[1], 15000);
  e.SensorCalBiasSet(16384, 20000, 15000, 18000);
  EXPECT_EQ(e.mSensorCalBias[0], 16384);
  EXPECT_EQ(e.mSensorCalBias[1], 16384);
  EXPECT_EQ(e.mSensorCalBias[2], (1u << 28) / 15000);
  EXPECT_EQ(e.mSensorCalBias[3], (1u << 28) / 18000);
  // Six channels of calibration; a seventh is refused.
  uint16_t const v[4] = {15000, 15000, 15000, 15000};
  EXPECT_EQ(e.SensorCalBiasChannelSet(5, v), 0u);
  EXPECT_EQ(e.mSensorCalBiasChannel[5][0], (1u << 28) / 15000);
  EXPECT_EQ(e.SensorCalBiasChannelSet(6, v), kAWBFail);
  EXPECT_EQ(e.MultiSensorColorCalAbsSet(4, v), 0u);
  EXPECT_EQ(e.mMultiSensorColorCalAbs[4][3], 15000);
  EXPECT_EQ(e.MultiSensorColorCalAbsSet(6, v), kAWBFail);
  EXPECT_EQ(e.SensorCalIdealChannelSet(6, v), kAWBFail);
  EXPECT_EQ(e.SensorCalIdealChannelSet(0, nullptr), kAWBFail);
}

TEST_F(CameraAWBEngine, HostTablesOutsideTheirCapacityAreRefused) {
  std::vector<uint8_t> weights(1026 * 7, 2);
  int16_t points[31][2] = {};
  uint16_t snow[7][2] = {};
  sAWBXToCCTEntry lut[9] = {};
  int16_t tint[7][4] = {};
  uint32_t x[9] = {}, y[9] = {};
  struct {
    char const* name;
    unsigned (*run)(CAWBAFEWendo&, uint8_t const*, int16_t (*)[2], uint16_t (*)[2], sAWBXToCCTEntry*, int16_t (*)[4],
                    uint32_t*, uint32_t*);
  } const cases[] = {
      {"weights 0", [](CAWBAFEWendo& a, uint8_t const* w, int16_t(*)[2], uint16_t(*)[2], sAWBXToCCTEntry*, int16_t(*)[4],
                       uint32_t*, uint32_t*) { return a.SetHistogramWeight(0, w); }},
      {"weights 2", [](CAWBAFEWendo& a, uint8_t const* w, int16_t(*)[2], uint16_t(*)[2], sAWBXToCCTEntry*, int16_t(*)[4],
                       uint32_t*, uint32_t*) { return a.SetHistogramWeight(2, w); }},
      {"weights 7", [](CAWBAFEWendo& a, uint8_t const* w, int16_t(*)[2], uint16_t(*)[2], sAWBXToCCTEntry*, int16_t(*)[4],
                       uint32_t*, uint32_t*) { return a.SetHistogramWeight(7, w); }},
      {"weights null", [](CAWBAFEWendo& a, uint8_t const*, int16_t(*)[2], uint16_t(*)[2], sAWBXToCCTEntry*,
                          int16_t(*)[4], uint32_t*, uint32_t*) { return a.SetHistogramWeight(4, nullptr); }},
      {"31 projection points", [](CAWBAFEWendo& a, uint8_t const*, int16_t (*p)[2], uint16_t(*)[2], sAWBXToCCTEntry*,
                                  int16_t(*)[4], uint32_t*, uint32_t*) { return a.SetProjectionPoint(31, p); }},
      {"31 daylight points", [](CAWBAFEWendo& a, uint8_t const*, int16_t (*p)[2], uint16_t(*)[2], sAWBXToCCTEntry*,
                                int16_t(*)[4], uint32_t*, uint32_t*) { return a.SetDaylightProjectionPoint(31, p); }},
      {"7 snow points", [](CAWBAFEWendo& a, uint8_t const*, int16_t(*)[2], uint16_t (*s)[2], sAWBXToCCTEntry*,
                           int16_t(*)[4], uint32_t*, uint32_t*) { return a.SetSnowSceneProjectionPoint(7, s); }},
      {"1 colour-temperature row", [](CAWBAFEWendo& a, uint8_t const*, int16_t(*)[2], uint16_t(*)[2],
                                      sAWBXToCCTEntry* l, int16_t(*)[4], uint32_t*,
                                      uint32_t*) { return a.SetHistogramXToCCTLut(1, l); }},
      {"9 colour-temperature rows", [](CAWBAFEWendo& a, uint8_t const*, int16_t(*)[2], uint16_t(*)[2],
                                       sAWBXToCCTEntry* l, int16_t(*)[4], uint32_t*,
                                       uint32_t*) { return a.SetHistogramXToCCTLut(9, l); }},
      {"7 tint entries", [](CAWBAFEWendo& a, uint8_t const*, int16_t(*)[2], uint16_t(*)[2], sAWBXToCCTEntry*,
                            int16_t (*t)[4], uint32_t*, uint32_t*) { return a.SetPostTintParam(7, t); }},
      {"curve of 1 point", [](CAWBAFEWendo& a, uint8_t const*, int16_t(*)[2], uint16_t(*)[2], sAWBXToCCTEntry*,
                              int16_t(*)[4], uint32_t* xs, uint32_t* ys) { return a.SetLowLightWPBlending(1, xs, ys); }},
      {"curve of 9 points", [](CAWBAFEWendo& a, uint8_t const*, int16_t(*)[2], uint16_t(*)[2], sAWBXToCCTEntry*,
                               int16_t(*)[4], uint32_t* xs,
                               uint32_t* ys) { return a.SetCCMStrengthTuningTable(9, xs, ys); }},
      {"file version 4", [](CAWBAFEWendo& a, uint8_t const*, int16_t(*)[2], uint16_t(*)[2], sAWBXToCCTEntry*,
                            int16_t(*)[4], uint32_t*, uint32_t*) { return a.SetFileVersionUpdate(4, 1, 2); }},
  };
  for (auto const& c : cases) {
    CAWBAFEWendo fresh("AWB00Dev", nullptr);
    EXPECT_EQ(c.run(e, weights.data(), points, snow, lut, tint, x, y), kAWBFail) << c.name;
    // Nothing stored.
    EXPECT_EQ(0, std::memcmp(e.mHistWeightTables, fresh.mHistWeightTables, sizeof e.mHistWeightTables)) << c.name;
    EXPECT_EQ(0, std::memcmp(e.mProjPoints, fresh.mProjPoints, sizeof e.mProjPoints)) << c.name;
    EXPECT_EQ(0, std::memcmp(e.mDayProjPoints, fresh.mDayProjPoints, sizeof e.mDayProjPoints)) << c.name;
    EXPECT_EQ(0, std::memcmp(e.mXToCCTLut, fresh.mXToCCTLut, sizeof e.mXToCCTLut)) << c.name;
    EXPECT_EQ(0, std::memcmp(e.mSnowProjX, fresh.mSnowProjX, sizeof e.mSnowProjX)) << c.name;
    EXPECT_EQ(0, std::memcmp(e.mCCMStrengthTuning.x, fresh.mCCMStrengthTuning.x, 32)) << c.name;
    EXPECT_EQ(e.mNumLuxNodes, 6) << c.name;
    EXPECT_EQ(e.mNumProjPoints, 30u) << c.name;
    EXPECT_EQ(e.mNumXToCCT, 8u) << c.name;
  }
  // Projection and daylight points share one count.
  EXPECT_EQ(e.SetProjectionPoint(20, points), 0u);
  EXPECT_EQ(e.SetDaylightProjectionPoint(25, points), 0u);
  EXPECT_EQ(e.mNumProjPoints, 25u);
  EXPECT_EQ(e.SetHistogramWeight(3, weights.data()), 0u);
  EXPECT_EQ(e.mNumLuxNodes, 3);
  EXPECT_EQ(e.mLuxNodes[0], 0x0202);
  EXPECT_EQ(e.mHistWeightTables[2][1023], 2);
}

TEST_F(CameraAWBEngine, GrayWorld) {
  awbtest::Configure(e);
  // No tiles: the built-in neutral colour.
  Stats none(0, 0);
  ASSERT_EQ(e.SetStats(none.Header(), none.Size()), 0u);
  e.ComputeAWBGainsGrayworld();
  EXPECT_EQ(e.mWBGain[0], 7611u);
  EXPECT_EQ(e.mWBGain[1], 4096u);
  EXPECT_EQ(e.mWBGain[2], 9183u);
  // Uniform tiles worked by hand: g = (m W - r wR - b wB) / wG with m the
  // green (second) sum's mean.
  struct {
    double r, g, b;
  } const cases[] = {{50, 100, 40}, {60, 100, 90}, {150, 150, 150}, {40, 90, 30}};
  for (auto const& c : cases) {
    Stats s(8, 6);
    for (unsigned i = 0; i < 48; ++i) s.Tile(i, {c.r, c.g, c.b});
    ASSERT_EQ(e.SetStats(s.Header(), s.Size()), 0u);
    e.ComputeAWBGainsGrayworld();
    double const g = (c.g * (awbtest::kWR + awbtest::kWG + awbtest::kWB) - c.r * awbtest::kWR - c.b * awbtest::kWB) /
                     awbtest::kWG;
    auto ref = [](double v) { return std::min(std::max(std::floor(4096 * v + 0.5), 4096.0), 65535.0); };
    EXPECT_NEAR(e.mWBGain[0], ref(g / c.r), 1) << c.r;
    EXPECT_NEAR(e.mWBGain[2], ref(g / c.b), 1) << c.b;
    EXPECT_EQ(e.mWBGain[1], 4096u);
    EXPECT_GE(e.mCurrentWP.x, 1.0f);
    EXPECT_LE(e.mCurrentWP.x, 30.0f);
  }
}

// The centre window's gray world (host section +140..144) takes a tile
// only while its green mean is at most 255: a mean of 255.5 leaves the
// window empty (unit ratios, gains 4096 at the neutral calibration), 255
// counts.
TEST_F(CameraAWBEngine, CentreWindowGrayWorldSkipsTilesWhoseGreenMeanPassesTheByte) {
  struct Case {
    double green;
    bool counted;
  } const cases[] = {{255.5, false}, {255.0, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.green);
    CAWBAFEWendo d("AWB00Dev", nullptr);
    awbtest::Configure(d);
    Stats s(16, 12);
    for (unsigned i = 0; i < 16 * 12; ++i) {
      uint32_t v[16] = {};
      for (int p = 0; p < 4; ++p)
        v[p] = 100 * 512, v[4 + p] = static_cast<uint32_t>(c.green * 512), v[8 + p] = 50 * 512, v[12 + p] = 512;
      std::memcpy(s.bytes.data() + Stats::kTileOffset + 64 * i, v, sizeof v);
    }
    ASSERT_EQ(d.SetStats(s.Header(), s.Size()), 0u);
    sAWBFrameMeta const m = Meta();
    d.Process(&m);
    sAWBMetaData rec{};
    sCIspMetaDataSharedAWB shared{};
    d.GetMetaData(&rec, &shared);
    if (c.counted) {
      EXPECT_GT(shared.U16(140), 4096u * 2);
      EXPECT_GT(shared.U16(144), shared.U16(140));
    } else {
      EXPECT_EQ(shared.U16(140), 4096u);
      EXPECT_EQ(shared.U16(142), 4096u);
      EXPECT_EQ(shared.U16(144), 4096u);
    }
  }
}

TEST_F(CameraAWBEngine, ManualGainsAndManualTemperature) {
  awbtest::Configure(e);
  e.SetManualWBGain(2048, 4096, 8192, 5);
  EXPECT_EQ(e.GetScheme(), kAWBSchemeGrayWorld);  // unlocked: only stored
  e.Suspend(true);
  EXPECT_EQ(e.GetScheme(), kAWBSchemeManual);
  e.SetManualWBGain(2048, 4096, 8192, 5);
  EXPECT_EQ(e.mManualWBGainTag, 5u);
  e.Process(nullptr);
  EXPECT_EQ(e.mManualWBGain[0], 4096);
  EXPECT_EQ(e.mWBGain[0], 4096u);
  EXPECT_EQ(e.mWBGain[1], 4096u);
  EXPECT_EQ(e.mWBGain[2], 8192u);
  struct {
    uint32_t in, out;
  } const ccts[] = {{2000, 2500}, {9000, 6500}, {4000, 4000}};
  for (auto const& c : ccts) {
    e.SetManualCCT(c.in, 9);
    EXPECT_EQ(e.mManualMode, 1u);
    e.Process(nullptr);
    EXPECT_EQ(e.CCT(), c.out) << c.in;
    EXPECT_NEAR(e.mCurrentWP.x, e.GetColorRatioXFromCCT(c.out), 1e-4) << c.in;
  }
  e.Suspend(false);
  EXPECT_EQ(e.GetScheme(), kAWBScheme2DHist);
}

// The neutral target of the tap region (16 words in the tile layout after
// the statistics' section gap): too few pixels for the tap window (fewer
// than its area / 64) or a mean colour too dark to have a luma of 1 leave
// everything as it was and answer 0; otherwise the region's bin, blended
// in whole bins with the current white point by the neutral-target weight
// (of 255, integer division), becomes the target and current white point
// with its gains, and the answer is 1.
TEST_F(CameraAWBEngine, TheNeutralTargetBlendsTheTapRegionInWholeBins) {
  awbtest::Configure(e);
  auto region = [](uint32_t r, uint32_t g, uint32_t b, uint32_t n) {
    Stats s(8, 6, false);
    s.Header()->awbSize[1] = 64u << 16 | 32u;  // a 64 x 32 window: at least 32 pixels
    uint32_t v[16] = {};
    v[0] = r * n, v[4] = g * n, v[8] = b * n, v[12] = n;
    std::memcpy(s.bytes.data() + s.Header()->firstSectionOffset + CAWBAFEWendo::kTapRegionGap, v, sizeof v);
    return s;
  };
  sAWBPoint const before = {10.75f, 20.25f};
  struct Case {
    char const* what;
    uint32_t r, g, b, n;
    uint32_t answer;
  } const refused[] = {{"31 pixels", 120, 100, 60, 31, 0}, {"no pixels", 120, 100, 60, 0, 0}, {"black", 0, 0, 0, 64, 0}};
  for (Case const& c : refused) {
    Stats s = region(c.r, c.g, c.b, c.n);
    ASSERT_EQ(e.SetStats(s.Header(), s.Size()), 0u) << c.what;
    e.mTargetWP = e.mCurrentWP = before;
    e.mWBGain[0] = 1111;
    EXPECT_EQ(e.ComputeNeutralTargetAWB(), c.answer) << c.what;
    EXPECT_EQ(e.mCurrentWP.x, before.x) << c.what;
    EXPECT_EQ(e.mTargetWP.y, before.y) << c.what;
    EXPECT_EQ(e.mWBGain[0], 1111u) << c.what;
  }
  // The region's own bin (weight 255), then blends of it with the bins
  // the current point lies in (10 and 20).
  Stats s = region(120, 100, 60, 32);
  ASSERT_EQ(e.SetStats(s.Header(), s.Size()), 0u);
  e.mNeutralTargetParam = 255;
  e.mTargetWP = e.mCurrentWP = before;
  ASSERT_EQ(e.ComputeNeutralTargetAWB(), 1u);
  sAWBPoint const own = e.mCurrentWP;
  EXPECT_EQ(own.x, std::trunc(own.x));
  EXPECT_EQ(own.y, std::trunc(own.y));
  EXPECT_TRUE(own.x != 10 || own.y != 20) << "the region lies in another bin";
  uint32_t const gains[3] = {e.mWBGain[0], e.mWBGain[1], e.mWBGain[2]};
  e.ComputeChannelGainsfromHistWP();  // the gains of that point
  EXPECT_EQ(gains[0], e.mWBGain[0]);
  EXPECT_EQ(gains[1], 4096u);
  EXPECT_EQ(gains[2], e.mWBGain[2]);
  EXPECT_EQ(e.newCCTEstimate, e.GetCCTFromColorRatio(own.x));
  for (uint16_t p : {0, 64, 128}) {
    e.mNeutralTargetParam = p;
    e.mTargetWP = e.mCurrentWP = before;
    ASSERT_EQ(e.ComputeNeutralTargetAWB(), 1u) << p;
    EXPECT_EQ(e.mCurrentWP.x, static_cast<float>((p * static_cast<int>(own.x) + (255 - p) * 10) / 255)) << p;
    EXPECT_EQ(e.mCurrentWP.y, static_cast<float>((p * static_cast<int>(own.y) + (255 - p) * 20) / 255)) << p;
    EXPECT_EQ(e.mTargetWP.x, e.mCurrentWP.x) << p;
  }
}

TEST_F(CameraAWBEngine, FrameRateZeroCountsAsThirty) {
  e.SetFrameRateForHistAWB(0);
  EXPECT_EQ(e.mFrameRate, 7680);
  e.SetFrameRateForHistAWB(15360);
  EXPECT_EQ(e.mFrameRate, 15360);
}

TEST_F(CameraAWBEngine, FlashStateBits) {
  struct {
    bool on;
    uint16_t state;
  } const steps[] = {{false, 0}, {true, 3}, {true, 1}, {false, 2}, {false, 0}};
  for (auto const& s : steps) {
    e.SetFlashStateForHistAWB(s.on, 100, 2, 3);
    EXPECT_EQ(e.mFlashState, s.state);
  }
  EXPECT_EQ(e.mFlashParam[0], 100);
}

// More than 512 tiles: taken, and the lux estimate of a flash change
// ranks the first 512.
TEST_F(CameraAWBEngine, LuxEstimateOfManyTiles) {
  awbtest::Configure(e);
  e.SetSensorClockFreq(24000000);
  for (unsigned down : {24u, 32u}) {
    Stats s(32, down);
    s.Card(16, 18);
    ASSERT_EQ(e.SetStats(s.Header(), s.Size()), 0u) << down;
    EXPECT_EQ(e.mNumTiles, 32 * down);
    auto md = Meta();
    md.luxCommon = 1 << 16, md.digitalGain = 256, md.luxScale = 256;
    md.luxRatioR = md.luxRatioB = 1 << 13;
    md.luxChannelGain[0] = md.luxChannelGain[1] = md.luxChannelGain[2] = 16384;
    md.luxShift = 0, md.luxFactor = 1, md.luxExposureTime = 100, md.luxGainWord = 256;
    e.EstimateCurrentSceneLuxLevel(md);
    EXPECT_GT(e.mSceneLux[0], 0) << down;
    EXPECT_EQ(e.mSceneLux[1], e.mSceneLux[2]) << down;  // flat tiles
    md.luxExposureTime = 0;
    e.EstimateCurrentSceneLuxLevel(md);
    EXPECT_EQ(e.mSceneLux[0], 0) << down;
  }
}

// The lux estimate ranks the first 512 tiles of a larger grid: of 32 x 24
// tiles, 256 dark, 256 bright and 256 brighter still, the brightest third
// is not ranked, so the upper quartile is the bright tiles' lux and the
// lower the dark tiles'.
TEST_F(CameraAWBEngine, LuxEstimateRanksTheFirst512Tiles) {
  awbtest::Configure(e);
  e.SetSensorClockFreq(24000000);
  auto md = Meta();
  md.luxCommon = 1 << 16, md.digitalGain = 256, md.luxScale = 256;
  md.luxRatioR = md.luxRatioB = 1 << 13;
  md.luxChannelGain[0] = md.luxChannelGain[1] = md.luxChannelGain[2] = 16384;
  md.luxShift = 0, md.luxFactor = 1, md.luxExposureTime = 100, md.luxGainWord = 256;
  auto flat = [&](double v) {
    Stats s(32, 24);
    for (unsigned i = 0; i < 32 * 24; ++i) s.Tile(i, {v, v, v});
    EXPECT_EQ(e.SetStats(s.Header(), s.Size()), 0u);
    e.EstimateCurrentSceneLuxLevel(md);
    return e.mSceneLux[0];
  };
  uint16_t const dark = flat(20), bright = flat(80), brighter = flat(200);
  ASSERT_LT(dark, bright);
  ASSERT_LT(bright, brighter);
  Stats s(32, 24);
  for (unsigned i = 0; i < 32 * 24; ++i) {
    double const v = i < 256 ? 20 : i < 512 ? 80 : 200;
    s.Tile(i, {v, v, v});
  }
  ASSERT_EQ(e.SetStats(s.Header(), s.Size()), 0u);
  e.EstimateCurrentSceneLuxLevel(md);
  EXPECT_EQ(e.mSceneLux[1], dark) << "lower quartile";
  EXPECT_EQ(e.mSceneLux[2], bright) << "upper quartile of the 512 ranked";
}

TEST_F(CameraAWBEngine, FrameCounterSettlesAndHolds) {
  awbtest::Configure(e);
  Stats s;
  s.Card(16, 18);
  auto md = Meta();
  for (int i = 0; i < 5; ++i) {
    e.SetStats(s.Header(), s.Size());
    e.Process(&md);
  }
  EXPECT_EQ(e.mFrameCount, 5);
  // An exposure change while settling sends the counter back to 16.
  md.integrationTime = 20000;
  e.Process(&md);
  EXPECT_EQ(e.mFrameCount, 16);
  e.Process(&md);
  e.Process(&md);
  EXPECT_EQ(e.mFrameCount, 18);
  e.Process(&md);
  EXPECT_EQ(e.mFrameCount, 18);
  // Hold after settle: the 17th frame only counts.
  e.MinimalReset();
  e.PropertyWrite(1024, 1);
  for (int i = 0; i < 16; ++i) e.Process(&md);
  uint32_t const cct = e.CCT();
  e.SetStats(nullptr, 0);
  e.Process(&md);
  EXPECT_EQ(e.mFrameCount, 17);
  EXPECT_EQ(e.CCT(), cct);
}

TEST_F(CameraAWBEngine, SuppliedWhitePoint) {
  awbtest::StartHistogramScheme(e);
  Stats s;
  s.Card(18, 18);
  struct {
    char const* name;
    float x, y;
    bool taken;
  } const cases[] = {{"inside", 15.0f, 18.0f, true},
                     {"x at the table's first x", 5809 / 256.0f, 18.0f, false},
                     {"x below the last x", 10.0f, 18.0f, false},
                     {"y above the histogram", 15.0f, 40.0f, false},
                     {"y not a number", 15.0f, std::nanf(""), false},
                     {"x not a number", std::nanf(""), 18.0f, false}};
  for (auto const& c : cases) {
    CAWBAFEWendo eng("AWB00Dev", nullptr);
    awbtest::StartHistogramScheme(eng);
    auto md = Meta();
    md.suppliedValid = 1, md.suppliedX = c.x, md.suppliedY = c.y, md.suppliedHint = 7;
    eng.SetStats(s.Header(), s.Size());
    eng.Process(&md);
    if (c.taken) {
      EXPECT_EQ(eng.mFrameCount, 18) << c.name;
      EXPECT_EQ(eng.mInternalParams.externalHint, 7u) << c.name;
      // The scheme then runs from the supplied point under the step limit.
      EXPECT_NEAR(eng.mCurrentWP.x, c.x, 0.5) << c.name;
    } else {
      EXPECT_EQ(eng.mFrameCount, 1) << c.name;
      EXPECT_EQ(eng.mInternalParams.externalHint, 0u) << c.name;
    }
    EXPECT_EQ(eng.mExternalWPThisFrame, 0) << c.name;
    EXPECT_TRUE(eng.mCurrentWP.x == eng.mCurrentWP.x && eng.mCurrentWP.y == eng.mCurrentWP.y) << c.name;
  }
}

TEST_F(CameraAWBEngine, SuspendLocksTheAutomaticGains) {
  awbtest::StartHistogramScheme(e);
  Stats s;
  // Daylight on the card: red and blue gains above 1.
  s.Card(e.GetColorRatioXFromCCT(6500), e.GetColorRatioYFromCCT(6500));
  auto md = Meta();
  for (int i = 0; i < 20; ++i) {
    e.SetStats(s.Header(), s.Size());
    e.Process(&md);
  }
  uint32_t const r = e.mWBGain[0], b = e.mWBGain[2];
  ASSERT_GT(r, 4096u);
  ASSERT_GT(b, 4096u);
  e.Suspend(true);
  EXPECT_EQ(e.GetScheme(), kAWBSchemeManual);
  EXPECT_EQ(e.mManualWBGain[0], r);
  // A different scene while locked: the gains stay.
  s.Card(20, 18);
  e.SetStats(s.Header(), s.Size());
  e.Process(&md);
  EXPECT_NEAR(e.mWBGain[0], r, 2);
  EXPECT_NEAR(e.mWBGain[2], b, 2);
  e.Suspend(false);
  EXPECT_EQ(e.GetScheme(), kAWBScheme2DHist);
  EXPECT_EQ(e.mColorCalGainChanged, 0);
}

TEST_F(CameraAWBEngine, LuxAndExposureWhileSettlingAndAfter) {
  awbtest::StartHistogramScheme(e);
  Stats s;
  s.Card(18, 18);
  auto md = Meta(900);
  md.exposureGain[1] = 512, md.exposureGain[2] = 384, md.brightness = 77;
  for (int i = 0; i < 16; ++i) {
    e.SetStats(s.Header(), s.Size());
    e.Process(&md);
    EXPECT_EQ(e.mSceneLux[0], 1) << i;
    EXPECT_EQ(e.mExposureIndex, 256u) << i;
    EXPECT_EQ(e.mSceneBrightness, 180u) << i;
  }
  e.SetStats(s.Header(), s.Size());
  e.Process(&md);
  EXPECT_EQ(e.mSceneLux[0], 900);
  EXPECT_EQ(e.mExposureIndex, 768u);  // 512 x 384 / 256
  EXPECT_EQ(e.mSceneBrightness, 77u);
  // A settle-hold byte sends the counter to the end of the settle phase;
  // after it the byte no longer counts.
  md.settleHold[1] = 1;
  e.MinimalReset();
  e.Process(&md);
  EXPECT_EQ(e.mFrameCount, 16);
  EXPECT_EQ(e.mSceneLux[0], 1);
  e.Process(&md);
  EXPECT_EQ(e.mFrameCount, 17);
}

TEST_F(CameraAWBEngine, PixelFilterBlend) {
  awbtest::Configure(e);
  Stats s(10, 10);
  // PF2 means: 40 tiles with red below 50 (of 100 tiles).
  for (unsigned i = 0; i < 100; ++i) s.Tile(i, {i < 40 ? 20.0 : 120.0, 100, 120});
  ASSERT_EQ(e.SetStats(s.Header(), s.Size()), 0u);
  struct {
    uint32_t exposureIndex;
    uint16_t threshold;
    float blend;
  } const cases[] = {{256, 50 << 8, 1.0f},            // below the exposure threshold
                     {2000, 50 << 8, 1 - 0.375f},     // (0.4 - 0.1) x 1.25
                     {2000, 10 << 8, 1.0f},           // no tile below 10
                     {2000, 200 << 8, 0.0f}};         // every tile
  e.SetPFMixThreshold(1023, 0);
  for (auto const& c : cases) {
    e.mExposureIndex = c.exposureIndex;
    e.SetPFMixThreshold(1023, c.threshold);
    EXPECT_NEAR(e.ComputePixelFilterBlendingFactor(), c.blend, 1e-5) << c.exposureIndex << " " << c.threshold;
  }
}

TEST_F(CameraAWBEngine, WeightsByLuxNode) {
  // Node 1 (60 lux) all 1, node 2 (400 lux) all 0: the blend keeps 1 where
  // the lower table is non-zero, whatever the fraction; node 3 all 200.
  std::memset(e.mHistWeightTables[1], 1, 1024);
  std::memset(e.mHistWeightTables[2], 0, 1024);
  std::memset(e.mHistWeightTables[3], 200, 1024);
  e.mFrameCount = e.mFrameCountMax;
  struct {
    uint16_t lux;
    uint8_t weight;
  } const cases[] = {{60, 1}, {300, 1}, {399, 1}, {400, 0}, {950, 100}, {1500, 200}, {30000, 1}};
  for (auto const& c : cases) {
    e.ComputeAWBGains(c.lux, 256);
    EXPECT_EQ(e.mHistWeight[517], c.weight) << c.lux;
  }
  // While settling: table 0.
  std::memset(e.mHistWeightTables[0], 9, 1024);
  e.mFrameCount = 3;
  e.ComputeAWBGains(950, 256);
  EXPECT_EQ(e.mHistWeight[0], 9);
}

TEST_F(CameraAWBEngine, TemporalFilterStrengthOfIdenticalHistograms) {
  for (uint32_t i = 0; i < 1024; ++i) e.mChromaHist[i] = i % 7 + 1;
  struct {
    uint16_t lux;
    uint32_t strength;
  } const cases[] = {{100, 19}, {5000, 3}};
  for (auto const& c : cases) {
    CAWBAFEWendo eng("AWB00Dev", nullptr);
    std::memcpy(eng.mChromaHist, e.mChromaHist, sizeof eng.mChromaHist);
    eng.TemporalCoherenceGainFiltering(c.lux);
    EXPECT_EQ(eng.mTemporalStrength, 128u);  // the first call primes
    for (int i = 0; i < 40; ++i) eng.TemporalCoherenceGainFiltering(c.lux);
    EXPECT_EQ(eng.mTemporalEntropy, 0u);
    EXPECT_NEAR(eng.mTemporalStrength, c.strength, 1) << c.lux;
  }
}

// Layouts that do not fit the statistics buffer: refused, and the frame
// holds the white point with stable 0.
TEST_F(CameraAWBEngine, HostileStatisticsLayouts) {
  struct {
    char const* name;
    void (*edit)(Stats&);
    uint32_t size;  // 0: the buffer's
    bool refused;
  } const cases[] = {
      {"tiles past the buffer", [](Stats& s) { s.Header()->tileOffset = s.Size() - 64; }, 0, true},
      {"tile offset near 4 GiB", [](Stats& s) { s.Header()->tileOffset = 0xFFFFFFC0u; }, 0, true},
      {"1,025 tiles", [](Stats& s) { s.Header()->tilesX = 41, s.Header()->tilesY = 25; }, 0, true},
      {"65535 x 65535 tiles", [](Stats& s) { s.Header()->tilesX = s.Header()->tilesY = 0xFFFF; }, 0, true},
      {"section past the buffer", [](Stats& s) { s.Header()->firstSectionOffset = s.Size(); }, 0, true},
      {"section offset near 4 GiB", [](Stats& s) { s.Header()->firstSectionOffset = 0xFFFFF000u; }, 0, true},
      {"row sums past the buffer",
       [](Stats& s) { s.Header()->rowSumsEnabled = 1, s.Header()->rowSumHeight = 0xFFFF; }, 0, true},
      {"raw histograms past the buffer", [](Stats& s) { s.Header()->hist1Enabled = 1; }, 0, true},
      {"record shorter than its header", [](Stats&) {}, 1000, true},
      {"tap region past the buffer", [](Stats&) {}, 0xFFFFFFFFu, true},
      {"no colour histogram", [](Stats& s) { s.Header()->colorHistEnabled = 0; }, 0, false},
  };
  for (auto const& c : cases) {
    CAWBAFEWendo eng("AWB00Dev", nullptr);
    awbtest::StartHistogramScheme(eng);
    Stats good;
    good.Card(18, 18);
    auto md = Meta();
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(eng.SetStats(good.Header(), good.Size()), 0u);
      eng.Process(&md);
    }
    sAWBPoint const wp = eng.mCurrentWP;
    uint32_t const cct = eng.CCT();
    Stats bad;
    bad.Card(8, 18);
    c.edit(bad);
    uint32_t size = c.size ? c.size : bad.Size();
    if (c.size == 0xFFFFFFFFu) size = bad.Header()->firstSectionOffset + 16384 + 4864 + 32;
    EXPECT_EQ(eng.SetStats(bad.Header(), size), c.refused ? kAWBFail : 0u) << c.name;
    eng.Process(&md);
    EXPECT_EQ(eng.mCurrentWP.x, wp.x) << c.name;
    EXPECT_EQ(eng.mCurrentWP.y, wp.y) << c.name;
    EXPECT_EQ(eng.CCT(), cct) << c.name;
    EXPECT_EQ(eng.Stable(), 0) << c.name;
    // Gray world without statistics holds too.
    eng.SetScheme(kAWBSchemeGrayWorld);
    eng.SetStats(bad.Header(), size);
    eng.Process(&md);
    if (c.refused) {
      EXPECT_EQ(eng.mCurrentWP.x, wp.x) << c.name;
    }
  }
}

// Scheme 1 follows a change of illuminant from 2800 K to 6500 K at most
// 0.125 x 30 / fps bins a frame in each axis.
TEST_F(CameraAWBEngine, HistogramWhitePointFollowsTheIlluminantWithinTheStepLimit) {
  struct {
    uint16_t fps256;
    float step;
  } const rates[] = {{7680, 0.125f}, {15360, 0.0625f}, {3840, 0.25f}, {0, 0.125f}};
  for (auto const& rate : rates) {
    CAWBAFEWendo eng("AWB00Dev", nullptr);
    awbtest::StartHistogramScheme(eng);
    Stats s;
    float const x28 = eng.GetColorRatioXFromCCT(2800), y28 = eng.GetColorRatioYFromCCT(2800);
    float const x65 = eng.GetColorRatioXFromCCT(6500), y65 = eng.GetColorRatioYFromCCT(6500);
    s.Card(x28, y28);
    auto md = Meta(800);
    auto frame = [&] {
      ASSERT_EQ(eng.SetStats(s.Header(), s.Size()), 0u);
      eng.SetFlashStateForHistAWB(false, 0, 0, 0);
      eng.SetFrameRateForHistAWB(rate.fps256);
      eng.Process(&md);
    };
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_NEAR(eng.CCT(), 2800, 150) << rate.fps256;
    // The reference: gains from the card's sums.
    awbtest::sRGB const c28 = awbtest::ColourAt(x28, y28);
    EXPECT_NEAR(eng.mWBGain[0], 4096 * c28.g / c28.r, 4096 * 0.04 * c28.g / c28.r);
    EXPECT_NEAR(eng.mWBGain[2], 4096 * c28.g / c28.b, 4096 * 0.04 * c28.g / c28.b);
    s.Card(x65, y65);
    float last = eng.mCurrentWP.x, lastY = eng.mCurrentWP.y;
    int frames = 0;
    for (; frames < 400 && eng.CCT() < 6300; ++frames) {
      frame();
      // Beyond the largest threshold (0.5 bin) every move is the step
      // limit at most; inside it the point may take the rest at once.
      if (eng.mCurrentWP.x - x65 > 0.5f) {
        EXPECT_LE(std::fabs(eng.mCurrentWP.x - last), rate.step + 1e-4f) << rate.fps256 << " frame " << frames;
      } else {
        EXPECT_LE(std::fabs(eng.mCurrentWP.x - last), 0.5f + 1e-4f) << rate.fps256 << " frame " << frames;
      }
      EXPECT_LE(std::fabs(eng.mCurrentWP.y - lastY), 0.5f + 1e-4f) << rate.fps256 << " frame " << frames;
      EXPECT_LE(eng.mCurrentWP.x, last + 1e-4f);
      last = eng.mCurrentWP.x, lastY = eng.mCurrentWP.y;
    }
    EXPECT_GE(eng.CCT(), 6300u) << rate.fps256;
    // Not faster than the limit allows.
    EXPECT_GE(frames, static_cast<int>((x28 - x65 - 0.6f) / rate.step)) << rate.fps256;
    for (int i = 0; i < 40; ++i) frame();
    EXPECT_EQ(eng.Stable(), 1) << rate.fps256;
    awbtest::sRGB const c65 = awbtest::ColourAt(x65, y65);
    EXPECT_NEAR(eng.mWBGain[0], 4096 * c65.g / c65.r, 4096 * 0.05 * c65.g / c65.r) << rate.fps256;
    EXPECT_NEAR(eng.mWBGain[2], 4096 * c65.g / c65.b, 4096 * 0.05 * c65.g / c65.b) << rate.fps256;
    int32_t ccm[9];
    eng.GetCCM(ccm);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(ccm[3 * r] + ccm[3 * r + 1] + ccm[3 * r + 2], 4096, 2) << r;
  }
}

TEST_F(CameraAWBEngine, StepThresholdsByTemperature) {
  // Ty: 0.5 at 2500 K, 0.25 at 4000 K, 0.125 at 6500 K: a y offset just
  // inside the threshold is stable, just outside it moves.
  struct {
    uint32_t k;
    float ty;
  } const cases[] = {{2500, 0.5f}, {4000, 0.25f}, {6500, 0.125f}};
  for (auto const& c : cases) {
    for (float d : {c.ty - 0.03f, c.ty + 0.1f}) {
      CAWBAFEWendo eng("AWB00Dev", nullptr);
      awbtest::StartHistogramScheme(eng);
      float const x = eng.GetColorRatioXFromCCT(c.k) + 0.01f, y = 18.5f;
      Stats s;
      s.Card(x, y, 100000);
      std::memset(s.bytes.data() + Stats::kTileOffset, 0, 64 * 16 * 12);  // histogram only
      auto md = Meta(800);
      for (int i = 0; i < 19; ++i) {
        eng.SetStats(s.Header(), s.Size());
        eng.Process(&md);
      }
      sAWBPoint const wp = eng.mCurrentWP;
      // Move the card's mass by d in y (whole bins: shift the target and
      // the current point the other way).
      eng.mCurrentWP.y = wp.y + d;
      eng.SetStats(s.Header(), s.Size());
      eng.Process(&md);
      if (d < c.ty) {
        EXPECT_EQ(eng.Stable(), 1) << c.k << " " << d;
        EXPECT_FLOAT_EQ(eng.mCurrentWP.y, wp.y + d) << c.k;
      } else {
        EXPECT_EQ(eng.Stable(), 0) << c.k << " " << d;
        EXPECT_LT(eng.mCurrentWP.y, wp.y + d) << c.k;
      }
    }
  }
}

TEST_F(CameraAWBEngine, HistogramEdgeCases) {
  awbtest::StartHistogramScheme(e);
  // An empty histogram (before any valid frame) gives the centre.
  uint32_t empty[1024] = {};
  e.mInternalParams.lux = 800;
  e.ComputeAWBGainsCore(empty, e.mProjPoints, &e.mInternalParams);
  EXPECT_FLOAT_EQ(e.mInternalParams.centroid[0], 15.5f);
  EXPECT_FLOAT_EQ(e.mInternalParams.centroid[1], 15.5f);
  // Default trim filters leave a histogram inside the weighted region.
  uint32_t hist[1024];
  for (unsigned i = 0; i < 1024; ++i) hist[i] = (i * 37) % 101;
  std::memset(e.mHistWeight, 1, sizeof e.mHistWeight);
  e.mpPriorWeightTable = e.mHistWeight;
  e.TrimHistogram(hist, 800);
  EXPECT_EQ(0, std::memcmp(hist, e.mChromaHistRaw, sizeof hist));
  // Projection: a point inside returns unchanged, one above is clamped to
  // the top edge.
  float xMin = 1, x = 16, y = 18;
  EXPECT_FLOAT_EQ(e.ComputeProjection(800, &xMin, &x, &y, e.mProjPoints), 16.0f);
  EXPECT_FLOAT_EQ(y, 18.0f);
  x = 16, y = 25;
  e.ComputeProjection(800, &xMin, &x, &y, e.mProjPoints);
  EXPECT_FLOAT_EQ(y, 5828 / 256.0f);
}

TEST_F(CameraAWBEngine, MassInZeroWeightBinsHoldsTheWhitePoint) {
  awbtest::StartHistogramScheme(e);
  Stats s;
  s.Card(18, 18);
  auto md = Meta(800);
  for (int i = 0; i < 20; ++i) {
    e.SetStats(s.Header(), s.Size());
    e.Process(&md);
  }
  sAWBPoint const wp = e.mCurrentWP;
  // Every weight table zero where the new scene lies.
  s.Card(8, 18);
  for (auto& t : e.mHistWeightTables)
    for (unsigned r = 0; r < 32; ++r)
      for (unsigned c = 0; c < 12; ++c) t[32 * r + c] = 0;
  // The old scene's mass decays through the temporal filter; then the
  // frame has too little weighted mass and holds.
  int frames = 0;
  for (; frames < 30 && !e.mInternalParams.heldWP; ++frames) {
    e.SetStats(s.Header(), s.Size());
    e.Process(&md);
  }
  EXPECT_LT(frames, 20);
  EXPECT_EQ(e.mInternalParams.heldWP, 1);
  EXPECT_NEAR(e.mCurrentWP.x, wp.x, 0.01);
  EXPECT_NEAR(e.mCurrentWP.y, wp.y, 0.01);
}

}  // namespace

namespace {

// The face assist's probability grid over a 16 x 16-tile window of
// 4096 x 3072 (cells of 256 x 192) at the statistics' own scale: a face's
// inner box adds 40 to a cell it covers wholly, less to one it covers in
// part; every cell fades by 8 a frame; a face under a quarter of the
// primary face's size adds nothing; without faces the grid only fades.
TEST_F(CameraAWBEngine, FacesDriveTheSkinProbabilityGridWhichFadesByEightAFrame) {
  awbtest::StartHistogramScheme(e);
  Stats s(16, 16);
  s.Header()->scaleX = s.Header()->scaleY = 1 << 16;
  s.Card(10, 10);
  e.SetFDAWBEnable(true);
  auto frame = [&] {
    ASSERT_EQ(e.SetStats(s.Header(), s.Size()), 0u);
    sAWBFrameMeta const m = Meta();
    e.Process(&m);
  };
  // The primary face (1280 x 960 at 1024, 768: inner box 1152..2176 by
  // 864..1632, cells 4.5..8.5 both ways) and a small one (a tenth of its
  // size) over cell (1, 12).
  sCIspFDProcDescr d{};
  d.words[sCIspFDProcDescr::kCount] = 2, d.words[8] = 0;
  d.words[sCIspFDProcDescr::kWidth] = 4096, d.words[sCIspFDProcDescr::kHeight] = 3072;
  sCIspFDProcFaceDescr faces[2]{};
  faces[0].x = 1024, faces[0].y = 768, faces[0].width = 1280, faces[0].height = 960;
  faces[1].x = 3072, faces[1].y = 192, faces[1].width = 400, faces[1].height = 300;
  e.SetFaceData(&d, faces);
  frame();
  EXPECT_EQ(e.FaceTileProbability(6, 6), 40u);
  EXPECT_EQ(e.FaceTileProbability(4, 6), 20u) << "half covered";
  EXPECT_EQ(e.FaceTileProbability(4, 4), 10u) << "a quarter covered";
  EXPECT_EQ(e.FaceTileProbability(9, 9), 0u);
  EXPECT_EQ(e.FaceTileProbability(1, 12), 0u) << "under a quarter of the primary face";
  // No cell is skin yet (193), so the frame has no skin samples, which
  // clears the count of frames with faces.
  EXPECT_EQ(e.FaceUpdateCount(), 0u);
  frame();
  EXPECT_EQ(e.FaceTileProbability(6, 6), 72u);
  // The faces go: the grid fades by 8 a frame and the count restarts.
  sCIspFDProcDescr none{};
  e.SetFaceData(&none, nullptr);
  frame();
  EXPECT_EQ(e.FaceTileProbability(6, 6), 64u);
  EXPECT_EQ(e.FaceTileProbability(4, 4), 4u);
  EXPECT_EQ(e.FaceUpdateCount(), 0u);
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(e.FaceTileProbability(6, 6), 0u);
  // Never past 255 however long a face stays; off, nothing changes.
  e.SetFaceData(&d, faces);
  for (int i = 0; i < 40; ++i) frame();
  EXPECT_EQ(e.FaceTileProbability(6, 6), 255u);
  e.SetFDAWBEnable(false);
  uint8_t const held = e.FaceTileProbability(6, 6);
  frame();
  EXPECT_EQ(e.FaceTileProbability(6, 6), held);
}

}  // namespace
