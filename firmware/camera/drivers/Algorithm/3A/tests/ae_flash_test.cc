// Flash captures on the engine: the flash-off and preflash snapshots of a
// scripted scene, the main-flash prediction and each tile's flash share
// (checked against the lux formula), the tile-weight cap, the main-flash
// exposure spread over gains and exposure, the manual flash exposure, and
// the return to the stored exposure.
#include <gtest/gtest.h>

#include <memory>

#include <cmath>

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
  e.RestoreFlashOffAEParams(&meta, &out, nullptr, &e.FlashOffParams());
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

}  // namespace
