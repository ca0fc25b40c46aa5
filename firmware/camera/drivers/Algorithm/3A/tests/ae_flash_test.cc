// Flash captures on the engine: the flash-off and preflash snapshots of a
// scripted scene, the main-flash prediction and each tile's flash share
// (checked against the lux formula), the tile-weight cap, the main-flash
// exposure spread over gains and exposure, the manual flash exposure, and
// the return to the stored exposure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "ae_fixture.h"
#include "camera/ae_engine.h"

namespace {

using aetest::FrameMeta;
using aetest::Stats;

// Statistics of a flat scene of `luma` taken into the engine's tiles.
void Scene(CAEAFE& e, Stats& s, uint32_t luma) {
  s.Flat(luma);
  sAEFrameMeta const m = FrameMeta(3);
  ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
  e.EstimateCurrentBrightness();
}

TEST(CameraAEFlash, TileWeightCapByAmbientLux) {
  struct Case {
    uint32_t lux, cap;
  };
  Case const cases[] = {{0, 16}, {50, 16}, {100, 16}, {300, 12}, {500, 8}, {700, 5}, {999, 1}, {1000, 1}, {65535, 1}};
  for (Case const& c : cases) EXPECT_EQ(CAEAFE::FlashTileCap(c.lux), c.cap) << c.lux;
}

TEST(CameraAEFlash, APreflashFiveTimesTheFlashOffSceneGivesTileGain819) {
  CAEAFE e{"AE00", nullptr};
  Stats s;
  Scene(e, s, 40);
  e.StoreAEParamsWithFlashOff();
  EXPECT_TRUE(e.FlashSequenceActive());
  Scene(e, s, 200);  // the preflash adds four times the ambient light, same exposure
  e.StoreAEParamsWithPreflash();
  e.GetBrightnessDiff(256, 256, true, 0, 7, 0);
  // Reference: lux of a tile = binning x clock x (u32)(Y x 2^5 x 472) / (EIT x 1e5).
  auto lux = [&](double y) {
    double const eit = static_cast<double>(e.FlashOffParams().currentEIT);
    return std::min(65535.0, 46700000.0 * static_cast<double>(static_cast<uint32_t>(y * 32 * 472)) / (eit * 1e5));
  };
  double const off = lux(40), pre = lux(200);
  ASSERT_GT(off, 0);
  ASSERT_LT(pre, 65535);
  for (unsigned r = 0; r < 16; r += 5)
    for (unsigned c = 0; c < 16; c += 5) EXPECT_EQ(e.FlashTileGain(r, c), 819u) << r << "," << c;
  // The host reads each used tile's share at 2036, one u16 a tile.
  auto host = std::make_unique<sCIspMetaDataSharedAE>();
  std::memset(host->bytes, 0xEE, sizeof host->bytes);
  sAEFrameMeta const hm = FrameMeta(2);
  e.GetHostMetaData(&hm, host.get());
  for (unsigned k = 0; k < 256; ++k) {
    uint16_t v;
    std::memcpy(&v, host->bytes + 2036 + 2 * k, 2);
    EXPECT_EQ(v, 819u) << k;
  }
  uint16_t past;
  std::memcpy(&past, host->bytes + 2036 + 512, 2);
  EXPECT_EQ(past, 0xEEEE);
  // Every tile predicts its preflash lux; the weighted sum is that lux.
  EXPECT_NEAR(e.MainFlashLux(), std::floor(pre + 0.5), 1.0);
  uint32_t total = 0, flash = 0;
  e.GetMainFlashBrightnessInfo(total, flash);
  EXPECT_EQ(total, static_cast<uint32_t>(e.MainFlashLux()));
  EXPECT_NEAR(flash, pre - e.AmbientLux(), 1.0);
  // A second phase only takes the ratios.
  float const before = e.MainFlashLux();
  e.GetBrightnessDiff(512, 512, false, 0, 0, 0);
  EXPECT_EQ(e.MainFlashLux(), before);
}

TEST(CameraAEFlash, ADarkFlashOffSceneLiftsThePreflashMeasuredAboveTheLuxThreshold) {
  // Property 262 at 0: every preflash is measured by its lux. Below 16 lux
  // of ambient light the preflash's lux (8.8) is lifted by 256 - 16 x the
  // ambient lux, and the flash's share with it; from 16 lux on it is not.
  struct Case {
    uint32_t eit, pre;
  };
  Case const cases[] = {{2000000, 1}, {4000000, 2}, {300000, 1}};
  for (Case const& c : cases) {
    CAEAFE e{"AE00", nullptr};
    ASSERT_EQ(e.PropertyWrite(262, 0), 0u);
    e.SetInitialEIT(c.eit);
    Stats s;
    Scene(e, s, 1);
    e.StoreAEParamsWithFlashOff();
    Scene(e, s, 1 + c.pre * 4);
    e.StoreAEParamsWithPreflash();
    e.GetBrightnessDiff(256, 256, true, 0, 0, 0);
    uint32_t const O = e.FlashOffParams().lux[0], P = e.PreflashParams().lux[0];
    ASSERT_GT(P, O) << c.eit;
    uint32_t const m = P * 256 + (O < 16 ? 256 - 16 * O : 0);
    EXPECT_EQ(e.FlashLux(), static_cast<float>(m - 256 * O) / 256.0f) << c.eit;
    EXPECT_EQ(e.MainFlashLux(), e.FlashLux() + static_cast<float>(O)) << c.eit;
  }
}

TEST(CameraAEFlash, NoFlashLightGivesTileGainZeroAndBaseWeights) {
  CAEAFE e{"AE00", nullptr};
  Stats s;
  Scene(e, s, 120);
  e.StoreAEParamsWithFlashOff();
  e.StoreAEParamsWithPreflash();
  e.GetBrightnessDiff(256, 256, true, 0, 0, 0);
  EXPECT_EQ(e.FlashTileGain(7, 7), 0u);
  EXPECT_GE(e.MainFlashLux(), 0.0f);
}

struct CameraAEMainFlash : ::testing::Test {
  CAEAFE e{"AE00", nullptr};
  sAEMetaData out{};
  sAEMetaDataExt restored{};
  sAEFlashFields flash{};
  sFlashAEParams P{};
  void SetUp() override {
    e.StoreAEParamsWithPreflash();
    P = e.PreflashParams();
  }
  void Params(uint32_t minLines, uint32_t maxAnalog, uint32_t minRatio = 0) {
    sAEMainFlashParams m{};
    m.mainFlashTarget = 200, m.mainFlashMinLines = minLines, m.mainFlashMinRatio = minRatio;
    m.mainFlashMaxAnalogGain = maxAnalog;
    e.SetMainFlashParamsSet(&m);
    sAEMainFlashParams back{};
    e.GetMainFlashParams(&back);
    EXPECT_EQ(back.mainFlashMinLines, minLines);
    EXPECT_EQ(back.mainFlashTarget, 200u);
  }
};

TEST_F(CameraAEMainFlash, RatioTwoWithAnalogHeadroomFourDoublesTheAnalogGain) {
  Params(0, 4 * P.analogGain);
  e.AdjustEITParams(&out, &flash, 512);
  EXPECT_EQ(out.analogGain, 2 * P.analogGain);
  EXPECT_EQ(out.exposure, P.exposure);
  EXPECT_EQ(out.digitalGain, P.digitalGain);
  EXPECT_EQ(flash.power, 0u);
  EXPECT_FALSE(e.FlashSequenceActive());
}

TEST_F(CameraAEMainFlash, RatioHalfShortensTheExposureDownToTheShortestLines) {
  ASSERT_EQ(P.analogGain, 256u);
  ASSERT_EQ(P.digitalGain, 256u);
  uint32_t const lines = P.exposure / 2348;
  Params(lines / 4, 1024);  // room to halve
  e.AdjustEITParams(&out, &flash, 128);
  EXPECT_EQ(out.exposure, P.exposure / 2);
  EXPECT_EQ(out.analogGain, 256u);
  EXPECT_EQ(flash.power, 0u);
  Params(lines * 3 / 4, 1024);  // halving would go below: the shortest exposure
  e.AdjustEITParams(&out, &flash, 128);
  EXPECT_EQ(out.exposure, lines * 3 / 4 * 2348);
}

TEST_F(CameraAEMainFlash, ManualFlashExposureIsLimitedTo300Milliseconds) {
  sAEFlashManualExposure const m{1, 0, 500000, 512, 256};
  e.SetManualFlashExposure(&m);
  e.ManualFlashExposureOverride(&out, &flash);
  EXPECT_EQ(out.exposure, 46700000ull * 300000 / 1000000);
  EXPECT_EQ(flash.exposureUs, 300000u);
  EXPECT_EQ(out.analogGain, 512u);
  EXPECT_EQ(out.vFrameSize, out.exposure / 2348 + 1);
  EXPECT_TRUE(e.FlashExposureApplied());
}

TEST_F(CameraAEMainFlash, RestoreTakesTheSnapshotBackAndRefusesAnUnknownContext) {
  sFlashAEParams saved{};
  e.StoreAEParams(&saved);
  e.SetInitialEIT(1000);
  EXPECT_NE(e.CurrentParams().exposure, saved.exposure);
  EXPECT_EQ(e.RestoreAEParams(&saved), 0u);
  EXPECT_EQ(e.CurrentParams().exposure, saved.exposure);
  EXPECT_EQ(e.CurrentParams().currentEIT, saved.currentEIT);
  sFlashAEParams other = saved;
  other.context = 7;
  other.exposure = 1;
  EXPECT_EQ(e.RestoreAEParams(&other), kAEFail);
  EXPECT_EQ(e.CurrentParams().exposure, saved.exposure);
  EXPECT_EQ(e.RestoreAEParams(nullptr), kAEFail);
}

TEST_F(CameraAEMainFlash, AFlashFrameHeightIsUndoneByTheFlashRestore) {
  e.StoreAEParamsAmbient();
  uint32_t const height = e.AmbientParams().frameHeight;
  sAEMainFlashParams m{};
  m.mainFlashFrameHeight = height / 2;
  e.SetMainFlashParamsSet(&m);
  e.StoreAEParamsWithFlashOff();
  sFlashAEParams during{};
  e.StoreAEParams(&during);
  EXPECT_EQ(during.frameHeight, height / 2);
  sAEFrameMeta const meta = FrameMeta(5);
  e.RestoreFlashOffAEParams(&meta, &restored, nullptr, &e.FlashOffParams());
  sFlashAEParams now{};
  e.StoreAEParams(&now);
  EXPECT_EQ(now.frameHeight, height);
  EXPECT_FALSE(e.FlashExposureApplied());
  // Without a flash frame height the frame size is left alone.
  m.mainFlashFrameHeight = 0;
  e.SetMainFlashParamsSet(&m);
  e.StoreAEParamsWithFlashOff();
  e.StoreAEParams(&now);
  EXPECT_EQ(now.frameHeight, height);
}

TEST_F(CameraAEMainFlash, TheMainFlashFrameCarriesTheFlashWordsAndTurnsTheSecondExposureOff) {
  // Property 267: its high half switches the flash on, its low half is the
  // level. The main flash asks for the target of the preflash's exposure
  // (no prediction: ratio 1.0), the flash driver's timing words are 1000
  // and 3600, and the exposure goes out in microseconds too.
  ASSERT_EQ(e.PropertyWrite(267, 0x00010123), 0u);
  Params(0, 4096);
  e.AdjustParamsForMainFlash(&out, &flash);
  EXPECT_EQ(flash.enable, 1);
  EXPECT_EQ(flash.level, 0x123u);
  EXPECT_EQ(flash.timing[0], 1000u);
  EXPECT_EQ(flash.timing[1], 3600u);
  EXPECT_EQ(out.exposure, P.exposure);
  EXPECT_EQ(flash.exposureUs, static_cast<uint32_t>(uint64_t{P.exposure} * 1000000 / 46700000));
  EXPECT_EQ(flash.power, 0u);
  EITUpdateParams const& c = e.CurrentParams();
  EXPECT_EQ(c.secondCount, 0u);
  EXPECT_EQ(c.secondRampDown, 0);  // the preflash had no second exposure
  EXPECT_EQ(c.secondAnalogGain, 256);
  EXPECT_EQ(c.secondDigitalGain, 256);
  EXPECT_EQ(c.secondExposure, 4u * 2348);
  EXPECT_TRUE(e.FlashExposureApplied());
  // Without the high half the flash stays off at the same level.
  ASSERT_EQ(e.PropertyWrite(267, 0x0000ABCD), 0u);
  e.AdjustParamsForMainFlash(&out, &flash);
  EXPECT_EQ(flash.enable, 0);
  EXPECT_EQ(flash.level, 0xABCDu);
  // A preflash with one second exposure: the sensor ramps it down.
  sFlashAEParams one{};
  e.StoreAEParams(&one);
  one.secondCount = 1;
  ASSERT_EQ(e.RestoreAEParams(&one), 0u);
  e.StoreAEParamsWithPreflash();
  e.AdjustParamsForMainFlash(&out, &flash);
  EXPECT_EQ(e.CurrentParams().secondRampDown, 1);
  EXPECT_EQ(e.CurrentParams().secondCount, 0u);
}

TEST_F(CameraAEMainFlash, ABinnedPreflashOfFortyTimesTheExposureReleasesTheBinning) {
  // Context 1 bins 2 x 2 (gain 128). When the preflash's brightness at the
  // longest EIT exceeds 40 x 2 times the present EIT, the main flash leaves
  // the binning (pending context 0, binning gain 1.0) and takes twice the
  // preflash's exposure.
  sEITParams c0{};
  c0.virtFrmWidth = 2348, c0.virtFrmHeight = 1632, c0.maxVirtFrmHeight = 1632, c0.minEIT = 157;
  c0.maxAGC = 1920, c0.maxHighAGC = 4096, c0.sensorClock = 46700000, c0.binningGain = 256;
  sEITParams c1 = c0;
  c1.binningGain = 128;
  ASSERT_EQ(e.SetEITBoundaries(kContextConfig0, &c0), 0u);
  ASSERT_EQ(e.SetEITBoundaries(kContextConfig1, &c1), 0u);
  ASSERT_EQ(e.UpdateEITBoundaries(kContextConfig1), 0u);
  Stats s;
  s.Flat(40);
  sAEFrameMeta const fm = FrameMeta(3);
  ASSERT_EQ(e.SetStats(&fm, s.Header(), s.Size(), nullptr, 0), 0u);
  e.EstimateCurrentBrightness();
  e.StoreAEParamsWithPreflash();
  sFlashAEParams const pre = e.PreflashParams();
  ASSERT_GT(pre.meteredBrightness, 1u);
  e.GetBrightnessDiff(256, 256, false, 0, 0, 0);  // the ratios only
  Params(0, 4096);
  uint64_t const bound = uint64_t{pre.meteredBrightness} * e.MaxEIT();
  for (double times : {79.5, 80.5}) {  // the release stays: the kept case first
    sFlashAEParams at = pre;
    at.currentEIT = static_cast<uint64_t>(static_cast<double>(bound) / times);
    ASSERT_EQ(e.RestoreAEParams(&at), 0u);
    e.AdjustEITParams(&out, &flash, 256);
    bool const release = times > 80;
    EXPECT_EQ(out.exposure, release ? 2 * pre.exposure : pre.exposure) << times;
    e.GetMetaData(&fm, &out, nullptr);
    EXPECT_EQ(out.binningGain, release ? 256 : 128) << times;
    EXPECT_EQ(out.csResult, release ? 0u : 0xFFFFFFFFu) << times;
  }
}

TEST_F(CameraAEMainFlash, ARestoreInAnotherContextConvertsByClockAndGainFactor) {
  // Context 0 at 46.7 MHz, context 1 at half that clock with twice the
  // gain factor (the fifth word after the clock), 350 lines of 2348.
  sEITParams c0{};
  c0.virtFrmWidth = 2348, c0.virtFrmHeight = 663, c0.maxVirtFrmHeight = 1632, c0.minEIT = 157;
  c0.maxAGC = 1920, c0.maxHighAGC = 4096, c0.sensorClock = 46700000, c0.binningGain = 256;
  sEITParams c1 = c0;
  c1.virtFrmHeight = 350, c1.maxVirtFrmHeight = 800, c1.sensorClock = 23350000;
  uint32_t const g0 = 256, g1 = 512;
  std::memcpy(c0.unused + 12, &g0, 4);
  std::memcpy(c1.unused + 12, &g1, 4);
  ASSERT_EQ(e.SetEITBoundaries(kContextConfig0, &c0), 0u);
  ASSERT_EQ(e.SetEITBoundaries(kContextConfig1, &c1), 0u);
  ASSERT_EQ(e.UpdateEITBoundaries(kContextConfig1), 0u);
  e.SetFlickerDetectionData(50u << 16, 23350000);  // flicker period 233500 ticks
  struct Case {
    char const* what;
    uint32_t exposure, secondExposure;
    uint32_t wantSecond;
    uint16_t wantSecondGain;
  };
  // The snapshot: EIT 1,000,000 in context 0 becomes 0.5 x 1,000,000 x 2 =
  // 1,000,000; the frame holds 821,800 ticks, 3 whole periods: 700,500 at
  // gain 256,000,000 / 700,500 = 365. Its second exposure (half the first
  // in EIT) is 350,250 ticks, 1 whole period: 233,500 at 365 x 350,250 /
  // 233,500 = 547.
  Case const cases[] = {{"second exposure", 500000, 500000, 233500, 547},
                        {"snapshot without exposure", 0, 500000, 0, 365}};
  for (Case const& c : cases) {
    sFlashAEParams p{};
    p.context = 0, p.exposureScale = 300;
    p.currentEIT = p.referenceEIT = 1000000;
    p.exposure = c.exposure, p.analogGain = 512, p.digitalGain = 256;
    p.secondExposure = c.secondExposure, p.secondAnalogGain = p.secondDigitalGain = 256, p.secondCount = 1;
    p.vFrameSize = 900, p.frameHeight = 900, p.maxFrameHeight = 1632;
    ASSERT_EQ(e.RestoreAEParams(&p), 0u) << c.what;
    EITUpdateParams const& r = e.CurrentParams();
    EXPECT_EQ(r.currentEIT, 1000000u) << c.what;
    EXPECT_EQ(r.referenceEIT, 1000000u) << c.what;
    EXPECT_EQ(r.exposure, 700500u) << c.what;
    EXPECT_EQ(r.analogGain, 365) << c.what;
    EXPECT_EQ(r.digitalGain, 256) << c.what;
    EXPECT_EQ(r.vFrameSize, 350u) << c.what;
    EXPECT_EQ(r.secondCount, 1u) << c.what;
    EXPECT_EQ(r.secondExposure, c.wantSecond) << c.what;
    EXPECT_EQ(r.secondAnalogGain, c.wantSecondGain) << c.what;
    EXPECT_EQ(r.secondDigitalGain, 256) << c.what;
    EXPECT_EQ(r.secondLines, 175u) << c.what;
    sFlashAEParams now{};
    e.StoreAEParams(&now);
    EXPECT_EQ(now.frameHeight, 350u) << c.what;
    EXPECT_EQ(now.maxFrameHeight, 800u) << c.what;
    EXPECT_EQ(now.exposureScale, 300) << c.what;
  }
}

TEST_F(CameraAEMainFlash, AFlashFrameHeightBetweenTheHeightAndTheLongestOnlyShortensTheLongest) {
  e.SetVirtualFrameSize(2348, 663, 1632, 46700000);
  e.Configure();
  e.StoreAEParamsAmbient();
  sFlashAEParams const a = e.AmbientParams();
  ASSERT_LT(a.frameHeight + 10, a.maxFrameHeight);
  struct Case {
    uint32_t h, height, longest;
  };
  Case const cases[] = {{a.frameHeight + 10, a.frameHeight, a.frameHeight + 10},  // between: the longest only
                        {a.maxFrameHeight + 10, a.frameHeight, a.maxFrameHeight}};  // past the longest: none
  for (Case const& c : cases) {
    sAEMainFlashParams m{};
    m.mainFlashFrameHeight = c.h;
    e.SetMainFlashParamsSet(&m);
    e.StoreAEParamsWithFlashOff();
    sFlashAEParams during{};
    e.StoreAEParams(&during);
    EXPECT_EQ(during.frameHeight, c.height) << c.h;
    EXPECT_EQ(during.maxFrameHeight, c.longest) << c.h;
    sAEFrameMeta const meta = FrameMeta(5);
    e.RestoreFlashOffAEParams(&meta, &restored, nullptr, &a);
    sFlashAEParams now{};
    e.StoreAEParams(&now);
    EXPECT_EQ(now.maxFrameHeight, a.maxFrameHeight) << c.h;
  }
}

TEST(CameraAEFlash, BelowTheShortestExposureTheFlashPowerIsScaledDown) {
  // A dark scene lit mostly by the preflash; the main flash is to take
  // less light but the exposure is already at its shortest: the flash
  // power word is (whole lux of the flash's share, shrunk by the ratio,
  // plus the ambient's) in 8.8 of the whole flash. Face metering without
  // faces predicts from the scene means, so the ambient lux is not whole.
  CAEAFE e{"AE00", nullptr};
  e.SetMeteringMode(kMeteringFace);
  Stats s;
  Scene(e, s, 2);
  e.StoreAEParamsWithFlashOff();
  Scene(e, s, 10);
  e.StoreAEParamsWithPreflash();
  e.GetBrightnessDiff(256, 256, true, 0, 7, 0);
  float const M = e.MainFlashLux(), F = e.FlashLux();
  ASSERT_GT(F, 0.0f);
  ASSERT_NE(std::floor(F - M), F - M);
  sAEMainFlashParams m{};
  m.mainFlashMinLines = e.PreflashParams().exposure / 2348 + 1, m.mainFlashMaxAnalogGain = 1024;
  e.SetMainFlashParamsSet(&m);
  for (uint32_t r : {128u, 160u, 192u, 224u}) {
    sAEMetaData out{};
    sAEFlashFields flash{};
    e.AdjustEITParams(&out, &flash, r);
    double const share = std::floor(std::floor(static_cast<double>(M) * r / 256) + F - M);
    EXPECT_EQ(flash.power, static_cast<uint32_t>(share * 256 / F)) << r;
    EXPECT_LT(flash.power, 256u) << r;
    EXPECT_EQ(out.exposure, e.PreflashParams().exposure) << r;
  }
  // A main flash with a target of 0 asks for the smallest ratio, 1/256:
  // without a shortest exposure the exposure takes all of it.
  ASSERT_EQ(e.PreflashParams().analogGain, 256);
  ASSERT_EQ(e.PreflashParams().digitalGain, 256);
  m.mainFlashTarget = 0, m.mainFlashMinLines = 0;
  e.SetMainFlashParamsSet(&m);
  sAEMetaData out{};
  sAEFlashFields flash{};
  e.AdjustParamsForMainFlash(&out, &flash);
  EXPECT_EQ(out.exposure, e.PreflashParams().exposure >> 8);
}

}  // namespace
