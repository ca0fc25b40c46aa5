// Slow-sync flash on the engine: the targets, the highlight share, and
// whole evaluations on scripted flash-off and preflash scenes checked
// against a small reference of the lux and flash-share formulas (no flash
// light, a bright scene, a dark scene that uses slow sync, bright
// flash-off tiles counting less, the smoothing of a second evaluation).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "ae_fixture.h"
#include "camera/ae_engine.h"

namespace {

using aetest::FrameMeta;
using aetest::Stats;

constexpr double kClock = 46700000, kEIT = 1000000;
constexpr float kMs = 46700;  // ticks of one millisecond

// The lux of a tile luma at the snapshots' reference EIT (unity binning,
// calibration 472 << 5).
double Lux(double y) { return std::min(65535.0, kClock * static_cast<uint32_t>(y * 32 * 472) / (kEIT * 1e5)); }

struct Outputs {
  float flash = 123, exposure = 456;
  int gain = 789;
  bool on = true;
  float centre = 0, target = 0, lux = 0;
};

struct CameraAESlowSync : ::testing::Test {
  CAEAFE e{"AE00", nullptr};
  Stats s;
  sAEFrameMeta m = FrameMeta(3);
  uint64_t now = 1000;

  void Scene(uint32_t luma, uint32_t centreLuma = 0) {
    s.Flat(luma);
    if (centreLuma) s.Tile(7 * 16 + 7, centreLuma);
    ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
    e.EstimateCurrentBrightness();
  }
  // Flash-off and preflash frames taken at one reference EIT.
  void Snapshots(uint32_t off, uint32_t pre, uint32_t offCentre = 0) {
    e.StoreAEParamsAmbient();
    sFlashAEParams p = e.AmbientParams();
    p.currentEIT = p.referenceEIT = static_cast<uint64_t>(kEIT);
    ASSERT_EQ(e.RestoreAEParams(&p), 0u);
    Scene(off, offCentre);
    e.StoreAEParamsWithFlashOff();
    Scene(pre, offCentre ? pre : 0);
    e.StoreAEParamsWithPreflash();
  }
  Outputs Run(int target, float ab = 1.0f) {
    Outputs o;
    e.GetSlowSyncParameters(ab, target, static_cast<int>(1.2 * target), false, 0, 0, 0, 4600 * kMs / 1000,
                            300 * kMs, 16 * kMs, 250 * kMs, now, &o.flash, &o.exposure, &o.gain, &o.on, &o.centre,
                            &o.target, &o.lux);
    return o;
  }
};

TEST(CameraAESlowSyncTargets, TargetsRiseToward180) {
  struct Case {
    int t, t12, wantT, wantT12;
  };
  // 129 x 1.4 is 180.6: past 180, the targets are scaled to 180 instead.
  Case const cases[] = {{100, 120, 140, 168}, {140, 168, 150, 180}, {200, 240, 200, 240}, {50, 60, 70, 84}, {100, 129, 139, 180}};
  for (Case const& c : cases) {
    int t = c.t, t12 = c.t12;
    CAEAFE::SlowSyncTargets(t, t12);
    EXPECT_EQ(t, c.wantT) << c.t;
    EXPECT_EQ(t12, c.wantT12) << c.t;
  }
}

TEST(CameraAESlowSyncTargets, HighlightShareOfDarkScenesWithoutFaces) {
  struct Case {
    float o, f, fv;
    bool faces;
    float h;
  };
  Case const cases[] = {
      {12, 40, 60, false, 0.6f},  // a = 1, (40 - 10) / 10 clamped to 1, x (15 - 12) / 5
      {12, 40, 60, true, 0},      // faces
      {15, 40, 60, false, 0},     // not dark
      {8, 40, 40, false, 1},      // no fading below 10 lux
      {8, 10, 40, false, 0},      // too little flash
      {8, 15, 60, false, 0},      // a = 3: F / a = 5 is below 10
  };
  for (Case const& c : cases) {
    EXPECT_NEAR(CAEAFE::SlowSyncHighlight(c.o, c.f, c.fv, c.faces), c.h, 1e-6) << c.o << " " << c.f << " " << c.fv;
  }
}

TEST_F(CameraAESlowSync, NoFlashLightIsOffWithTheTargetAndTheAmbientLux) {
  Snapshots(40, 40);
  Outputs const o = Run(100);
  EXPECT_FALSE(o.on);
  EXPECT_EQ(e.SlowSyncDebug().resultB, CAEAFE::kSlowSyncNoFlashLight);
  EXPECT_EQ(e.SlowSyncDebug().flash, -1);
  EXPECT_EQ(o.target, 168);
  EXPECT_NEAR(o.lux, Lux(40), Lux(40) * 1e-4);
  // No retry: the outputs keep what they held.
  EXPECT_EQ(o.flash, 123);
  EXPECT_EQ(o.exposure, 456);
  EXPECT_EQ(o.gain, 789);
  EXPECT_EQ(e.FlashTileGain(7, 7), 0u);
  EXPECT_EQ(e.FlashLTMReference(), 168);
  // The host section carries the decision at 3080: means x 1000 (-1
  // without flash light), the two results, the two balances; at 5192 the
  // face means x 1000 (-1 without faces).
  auto host = std::make_unique<sCIspMetaDataSharedAE>();
  e.GetHostMetaData(&m, host.get());
  int32_t words[8];
  std::memcpy(words, host->bytes + 3080, sizeof words);
  EXPECT_EQ(words[0], -1000);
  EXPECT_EQ(words[2], -1000);
  EXPECT_EQ(words[4], -1);
  EXPECT_EQ(words[5], 50001);
  int32_t faces[2];
  std::memcpy(faces, host->bytes + 5192, sizeof faces);
  EXPECT_EQ(faces[0], -1000);
  EXPECT_EQ(faces[1], -1000);
}

TEST_F(CameraAESlowSync, TheHostSectionCarriesTheFlashOffAndSlowSyncLumasOfEachTile) {
  // 16 x 16 tiles: the flash-off snapshot's lumas (40, the centre tile 90)
  // at 3140, the slow-sync evaluation's tile lumas at 4164, one u16 a tile
  // row after row; nothing past the 256 used tiles.
  Snapshots(40, 200, 90);
  Run(100);
  auto host = std::make_unique<sCIspMetaDataSharedAE>();
  std::memset(host->bytes, 0xEE, sizeof host->bytes);
  e.GetHostMetaData(&m, host.get());
  auto u16 = [&](uint32_t at) {
    uint16_t v;
    std::memcpy(&v, host->bytes + at, 2);
    return v;
  };
  bool lit = false;
  for (unsigned k = 0; k < 256; ++k) {
    EXPECT_EQ(u16(3140 + 2 * k), k == 7 * 16 + 7 ? 90 : 40) << k;
    EXPECT_EQ(u16(4164 + 2 * k), static_cast<uint16_t>(e.SlowSyncTileLuma(k / 16, k % 16))) << k;
    lit = lit || u16(4164 + 2 * k) != 0;
  }
  EXPECT_TRUE(lit);
  EXPECT_EQ(u16(3140 + 2 * 256), 0xEEEE);
  EXPECT_EQ(u16(4164 + 2 * 256), 0xEEEE);
}

TEST_F(CameraAESlowSync, ABrightSceneNeverUsesSlowSync) {
  Snapshots(200, 260);  // about 1410 lux without the flash
  ASSERT_GT(Lux(200), 1024);
  Outputs const o = Run(100);
  EXPECT_FALSE(o.on);
  EXPECT_EQ(e.SlowSyncDebug().resultB, CAEAFE::kSlowSyncNotUseful);
  EXPECT_EQ(o.gain, 789);
  EXPECT_EQ(o.exposure, 456);
  // The ordinary main flash: ambient plus flash lux at the flash-weighted means.
  double const off = Lux(200), f = Lux(260) - off;
  EXPECT_NEAR(o.lux, off + f, 1.0);
  EXPECT_EQ(o.target, 168);  // bright: the target factor is 1
}

TEST_F(CameraAESlowSync, ADarkSceneUsesSlowSyncWithinItsLimits) {
  Snapshots(2, 40);
  Outputs const o = Run(100);
  auto const& d = e.SlowSyncDebug();
  ASSERT_TRUE(o.on) << d.resultB;
  float const gap = 4600 * kMs / 1000;
  EXPECT_GE(o.flash, kMs);
  EXPECT_LE(o.flash, 300 * kMs);
  EXPECT_LE(o.exposure, 250 * kMs);
  EXPECT_GE(o.exposure + 1, o.flash + gap);
  EXPECT_GT(o.gain, 0);
  EXPECT_LE(o.gain, 96 * 256);
  // The reference means of a flat scene.
  double const off = Lux(2), f = Lux(40) - off;
  EXPECT_NEAR(d.rawAmbient, off, 0.01);
  EXPECT_NEAR(d.rawFlash, f, 0.5);
  EXPECT_NEAR(d.h, CAEAFE::SlowSyncHighlight(static_cast<float>(off), static_cast<float>(f), static_cast<float>(f), false), 1e-4);
  // Each tile's flash share: 1024 / (exposure / flash x ambient / flash lux + 1).
  double const q = off / f, ratio = o.exposure / o.flash;
  EXPECT_EQ(e.FlashTileGain(3, 12), static_cast<uint16_t>(static_cast<int>(1024 / (ratio * q + 1) + 0.5)));
  EXPECT_NEAR(o.centre, off + f / ratio, 0.5);
  EXPECT_EQ(e.SlowSyncTileLuma(3, 12), e.TileLuma(3, 12));

  // Moments later on the same scene the outputs hold.
  now += 6000000;
  Outputs const again = Run(100);
  EXPECT_TRUE(again.on);
  EXPECT_NEAR(again.exposure, o.exposure, o.exposure * 0.001);
  EXPECT_NEAR(again.flash, o.flash, o.flash * 0.001);
  EXPECT_EQ(e.SlowSyncDebug().m1, 0);
}

TEST_F(CameraAESlowSync, BrightFlashOffTilesCountLess) {
  // Twice the green weight: the tiles' lumas reach past 850 (twice the
  // scripted ones).
  e.SetPseudoYWeight(1024, 5120, 512);
  auto weight = [&](uint32_t off, uint32_t pre) {
    Snapshots(off / 2, pre / 2);
    EXPECT_EQ(e.TileLuma(7, 7), pre);
    Run(100);
    double const a = Lux(off), f = Lux(pre) - a;
    uint32_t const w = AECentreWeight(7, 7);
    double const fd = off > 850 ? f / ((off - 850) * 0.02 + 1) : f;
    EXPECT_EQ(e.FlashLTMWeight(7, 7), static_cast<uint32_t>(static_cast<int32_t>(w * fd / (a + 5)))) << off;
    return w * f / (a + 5);
  };
  weight(800, 1200);
  double const full = weight(900, 1250);
  // At 900 the weight is half of what the flash light alone gives.
  EXPECT_NEAR(e.FlashLTMWeight(7, 7), full / 2, 1.0);
}

TEST_F(CameraAESlowSync, AnEvaluationIsSmoothedWithin72SecondsAndAFifteenPercentChange) {
  // The first evaluation on a flat scene of flash-off luma 20; the second
  // on a scene whose 36 centre tiles (rows and columns 5-10) are brighter.
  // The mean change over the tiles is 36 x d / (256 x 20): with d = 22 it
  // is 0.155, past 0.15, so the second evaluation starts afresh and its
  // ambient mean is a fresh engine's; with d = 21 (0.148) it is held near
  // the first one's. 72 seconds after the first, any change starts afresh
  // (the change is then not measured).
  auto second = [](CAEAFE& x, sAEFrameMeta const& fm, uint32_t d, uint64_t at) {
    Stats off, pre;
    off.Flat(20);
    for (unsigned r = 5; r <= 10; ++r)
      for (unsigned c = 5; c <= 10; ++c) off.Tile(16 * r + c, 20 + d);
    pre.Flat(40);
    x.StoreAEParamsAmbient();
    sFlashAEParams p = x.AmbientParams();
    p.currentEIT = p.referenceEIT = static_cast<uint64_t>(kEIT);
    ASSERT_EQ(x.RestoreAEParams(&p), 0u);
    ASSERT_EQ(x.SetStats(&fm, off.Header(), off.Size(), nullptr, 0), 0u);
    x.EstimateCurrentBrightness();
    x.StoreAEParamsWithFlashOff();
    ASSERT_EQ(x.SetStats(&fm, pre.Header(), pre.Size(), nullptr, 0), 0u);
    x.EstimateCurrentBrightness();
    x.StoreAEParamsWithPreflash();
    float flash = 0, exposure = 0, centre = 0, target = 0, lux = 0;
    int gain = 0;
    bool on = false;
    x.GetSlowSyncParameters(1.0f, 100, 120, false, 0, 0, 0, 4600 * kMs / 1000, 300 * kMs, 16 * kMs, 250 * kMs, at,
                            &flash, &exposure, &gain, &on, &centre, &target, &lux);
  };
  struct Case {
    uint32_t d;
    uint64_t after;
    bool fresh;
  };
  Case const cases[] = {{22, 1000000, true}, {21, 1000000, false}, {21, 72000000, true}, {21, 71999999, false}};
  for (Case const& c : cases) {
    CAEAFE x{"AE00", nullptr};
    second(x, m, 0, now);  // the flat first scene
    second(x, m, c.d, now + c.after);
    CAEAFE ref{"AE00", nullptr};
    second(ref, m, c.d, now + c.after);
    SCOPED_TRACE(testing::Message() << "d " << c.d << " after " << c.after);
    if (c.fresh) {
      EXPECT_EQ(x.SlowSyncDebug().ambient, ref.SlowSyncDebug().ambient);
    } else {
      EXPECT_NE(x.SlowSyncDebug().ambient, ref.SlowSyncDebug().ambient);
      EXPECT_GT(x.SlowSyncDebug().m1, 0.14f);
    }
    if (c.after >= 72000000) {
      EXPECT_EQ(x.SlowSyncDebug().m1, 0.0f);
    }
  }
}

TEST_F(CameraAESlowSync, TheGainOfAVeryDarkSceneStopsAt96) {
  // Flash-off luma 1 and preflash luma 2 taken at eight times the
  // reference EIT: an eighth of the light the longest flash and exposure
  // can gather; the gain stops at 96 (24576 in 8.8).
  e.StoreAEParamsAmbient();
  sFlashAEParams p = e.AmbientParams();
  p.currentEIT = p.referenceEIT = static_cast<uint64_t>(8 * kEIT);
  ASSERT_EQ(e.RestoreAEParams(&p), 0u);
  Scene(1);
  e.StoreAEParamsWithFlashOff();
  Scene(2);
  e.StoreAEParamsWithPreflash();
  Outputs const o = Run(100);
  ASSERT_TRUE(o.on) << e.SlowSyncDebug().resultB;
  EXPECT_EQ(o.gain, 24576);
}

TEST_F(CameraAESlowSync, ThePreflashMeasurementTakesSlowSyncWhenAskedAndAllowed) {
  ASSERT_EQ(e.PropertyWrite(268, 1), 0u);  // slow sync asked for
  e.SetTargetBrightness(100);
  sAEMainFlashParams mf{};
  mf.mainFlashMaxExposure = static_cast<uint32_t>(300 * kMs);  // the longest flash
  e.SetMainFlashParamsSet(&mf);
  // Not allowed by the sensor's tuning: the ordinary flash share.
  Snapshots(2, 40);
  e.SetSlowSyncInputs(false, 0, now);
  e.GetBrightnessDiff(256, 256, true, 0, 0, 0);
  EXPECT_FALSE(e.SlowSyncOn());
  // Allowed, a dark scene: on, and the main flash takes its exposure, gain
  // and flash time.
  e.SetSlowSyncInputs(true, 0, now);
  e.GetBrightnessDiff(256, 256, true, 0, 0, 0);
  ASSERT_TRUE(e.SlowSyncOn()) << e.SlowSyncDebug().resultB;
  sAEMetaData out{};
  sAEFlashFields flash{};
  e.AdjustParamsForMainFlash(&out, &flash);
  EXPECT_EQ(out.exposure, static_cast<uint32_t>(e.SlowSyncExposure()));
  EXPECT_EQ(out.analogGain, e.SlowSyncGain());
  EXPECT_EQ(out.digitalGain, 256);
  EXPECT_EQ(flash.enable, 1);
  EXPECT_EQ(flash.level, static_cast<uint32_t>(e.SlowSyncFlashTime() * 1e6 / kClock));
  EXPECT_EQ(flash.timing[0], 1000u);
  EXPECT_EQ(flash.timing[1], 3600u);
  EXPECT_EQ(flash.exposureUs, static_cast<uint32_t>(uint64_t{out.exposure} * 1000000 / kClock));
  // The engine takes the slow-sync exposure, and the sensor ramps the
  // second exposure down after it.
  EXPECT_EQ(e.CurrentParams().exposure, out.exposure);
  EXPECT_EQ(e.CurrentParams().secondCount, 0u);
  EXPECT_EQ(e.CurrentParams().secondRampDown, 1);
  EXPECT_FALSE(e.FlashSequenceActive());
  // A bright scene: off, the main flash aims at the raised target and the
  // slow-sync lux.
  now += 100000000;
  Snapshots(200, 260);
  e.SetSlowSyncInputs(true, 0, now);
  e.GetBrightnessDiff(256, 256, true, 0, 0, 0);
  EXPECT_FALSE(e.SlowSyncOn());
  EXPECT_EQ(e.SlowSyncDebug().resultB, CAEAFE::kSlowSyncNotUseful);
  EXPECT_EQ(e.MainFlashTarget(), 168u);  // 1.4 x 1.2 x 100
  EXPECT_NEAR(e.MainFlashLux(), Lux(260), 1.0);
}

}  // namespace
