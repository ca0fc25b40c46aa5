// Slow-sync flash on the engine: the targets, the highlight share, and
// whole evaluations on scripted flash-off and preflash scenes checked
// against a small reference of the lux and flash-share formulas (no flash
// light, a bright scene, a dark scene that uses slow sync, bright
// flash-off tiles counting less, the smoothing of a second evaluation).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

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
    Stats o, p;
    o.Flat(off), p.Flat(pre);
    if (offCentre) o.Tile(7 * 16 + 7, offCentre);
    Snapshots(o, p);
  }
  // Flash-off and preflash frames of any tile lumas, taken at one
  // reference EIT.
  void Snapshots(Stats& off, Stats& pre, double eit = kEIT) {
    e.StoreAEParamsAmbient();
    sFlashAEParams p = e.AmbientParams();
    p.currentEIT = p.referenceEIT = static_cast<uint64_t>(eit);
    ASSERT_EQ(e.RestoreAEParams(&p), 0u);
    ASSERT_EQ(e.SetStats(&m, off.Header(), off.Size(), nullptr, 0), 0u);
    e.EstimateCurrentBrightness();
    e.StoreAEParamsWithFlashOff();
    ASSERT_EQ(e.SetStats(&m, pre.Header(), pre.Size(), nullptr, 0), 0u);
    e.EstimateCurrentBrightness();
    e.StoreAEParamsWithPreflash();
  }
  // A subject of 36 tiles (rows and columns 5 to 10) before a background
  // the flash barely reaches: the background gains one luma step in the
  // preflash, the subject what the flash gives it.
  void Subject(uint32_t back, uint32_t subjectOff, uint32_t subjectPre, double eit = kEIT) {
    Stats off, pre;
    off.Flat(back);
    pre.Flat(back + 1);
    for (unsigned r = 5; r <= 10; ++r)
      for (unsigned c = 5; c <= 10; ++c) off.Tile(16 * r + c, subjectOff), pre.Tile(16 * r + c, subjectPre);
    Snapshots(off, pre, eit);
  }
  // The caller's limits (milliseconds) and the preflash-to-main-flash factor.
  struct Limits {
    float gapMs = 4.6f, maxFlashMs = 300, maxExpMs = 250, ab = 1;
  };
  Outputs Run(Limits l, int target = 100) {
    Outputs o;
    e.GetSlowSyncParameters(l.ab, target, static_cast<int>(1.2 * target), false, 0, 0, 0, l.gapMs * kMs,
                            l.maxFlashMs * kMs, 16 * kMs, l.maxExpMs * kMs, now, &o.flash, &o.exposure, &o.gain, &o.on,
                            &o.centre, &o.target, &o.lux);
    return o;
  }
  Outputs Run(int target, float ab = 1.0f) { return Run(Limits{4.6f, 300, 250, ab}, target); }
};

// The exposure (ticks) that brings lux l to brightness y (unity binning).
double EitFor(double y, double l) { return y * 32 * 472 * kClock / (l * 1e5); }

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
  EXPECT_EQ(e.SlowSyncDebug().resultB, 50001);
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
  EXPECT_EQ(e.SlowSyncDebug().resultB, 100001);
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
  // The flash tone-map weight: centre weight x flash lux / (ambient + 5).
  EXPECT_EQ(e.FlashLTMWeight(7, 7), static_cast<uint32_t>(static_cast<int32_t>(AECentreWeight(7, 7) * f / (off + 5))));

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
  EXPECT_EQ(e.SlowSyncDebug().resultB, 100001);
  EXPECT_EQ(e.MainFlashTarget(), 168u);  // 1.4 x 1.2 x 100
  EXPECT_NEAR(e.MainFlashLux(), Lux(260), 1.0);
}

// A subject the flash lights well before a dark background: the
// flash-weighted means follow the subject, the plain ones the whole frame.
// Each way slow sync turns off names its reason; the outputs hold while it
// stays off.
struct OffCase {
  char const* what;
  uint32_t subjectOff, subjectPre;
  CameraAESlowSync::Limits limits;
  bool on;  // after the retry at the main-flash lux
  float resultA, resultB;
};
struct CameraAESlowSyncOff : CameraAESlowSync, ::testing::WithParamInterface<OffCase> {};

TEST_P(CameraAESlowSyncOff, NamesItsReason) {
  OffCase const& c = GetParam();
  Subject(2, c.subjectOff, c.subjectPre);
  Outputs const o = Run(c.limits);
  auto const& d = e.SlowSyncDebug();
  EXPECT_EQ(d.resultB, c.resultB);
  if (!std::isnan(c.resultA)) {
    EXPECT_EQ(d.resultA, c.resultA);
  }
  EXPECT_EQ(o.on, c.on);
  EXPECT_EQ(o.target, 168);
  EXPECT_NEAR(o.lux, d.ambientFW + d.flashFW * c.limits.ab, 1e-3);
  if (!c.on) {
    EXPECT_EQ(o.gain, 789);
  } else {
    // The retry: the exposure that brings the main flash's lux to the
    // target, the flash as long as allowed within it, the gap after.
    EXPECT_LE(o.flash, c.limits.maxFlashMs * kMs);
    EXPECT_GE(o.exposure + 1, o.flash + c.limits.gapMs * kMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CameraAESlowSyncOff,
    ::testing::Values(
        // The shortest flash in the longest exposure needs more than gain
        // 16, and the flash that gives it is longer than allowed.
        OffCase{"flash over the longest", 2, 20, {4.6f, 0.5f, 30, 0.2f}, false, NAN, 200001},
        // The shortest flash fits, the gap after it does not.
        OffCase{"exposure short for the shortest flash", 1, 20, {40, 0.5f, 30, 1}, false, NAN,
                300001},
        // The flash's share of the exposure is cut to half a millisecond.
        OffCase{"flash under a millisecond", 1, 20, {1, 0.5f, 250, 1}, false, -1, 500001},
        // The flash's share leaves less than the gap; the retry at the
        // main flash's lux fits.
        OffCase{"exposure short for the flash share", 1, 60, {40, 300, 250, 1}, true, 0,
                700001}),
    [](::testing::TestParamInfo<OffCase> const& i) {
      std::string n = i.param.what;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// The targets the flash-weighted lux L raises: by 1.4 - 0.4 x (L - 3) / 6
// between 3 and 9 lux (1.4 below, 1 above), at most to 180; 1.2 x 140 and
// 140 for a target of 100.
struct Raised {
  int t12, t;
};
Raised RaisedTargets(double L) {
  double const k = L <= 3 ? 1.4 : L >= 9 ? 1.0 : 1.4 - 0.4 * (L - 3) / 6;
  return {std::min(static_cast<int>(k * 168), 180), std::min(static_cast<int>(k * 140), 180)};
}

// The brightness lux l gives in an exposure of `ticks` (unity binning).
int BrightAt(double l, double ticks) { return static_cast<int>(l * 1e5 * ticks / kClock / 472 + 0.5) >> 5; }

TEST_F(CameraAESlowSync, TheShortestFlashInTheLongestExposure) {
  // When the balance D1 is small against D2 (or negative) the flash is the
  // shortest (16 ms) in the longest exposure the ambient light allows, with
  // gains A (for T12') and B (for T'): G = min(0.75 A + 0.25 B, 1.2 A); over
  // 16 the flash is lengthened to reach T12' at gain 16.
  struct Case {
    double eit;
    uint32_t back, subjectOff, subjectPre;
    float ab, maxFlashMs;
  };
  Case const cases[] = {
      {kEIT, 2, 2, 20, 1, 1},        // G from both gains; the flash then cut to 1 ms
      {kEIT, 1, 2, 20, 4, 300},      // the subject brighter than the frame: 1.2 x A
      {8 * kEIT, 1, 1, 6, 8, 300},   // G over 16
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.back << " " << c.subjectOff << " " << c.subjectPre);
    now += 72000000;
    Subject(c.back, c.subjectOff, c.subjectPre, c.eit);
    Outputs const o = Run(Limits{4.6f, c.maxFlashMs, 250, c.ab});
    auto const& d = e.SlowSyncDebug();
    ASSERT_TRUE(o.on) << d.resultB;
    double const O = d.ambient, F = d.flash, Ov = d.ambientFW, Fv = d.flashFW;
    Raised const r = RaisedTargets(Ov + Fv);
    EXPECT_EQ(o.target, r.t12);
    EXPECT_NEAR(d.balanceA, O * r.t12 - Ov * r.t, 0.01);
    EXPECT_NEAR(d.balanceB, (Fv * r.t - F * r.t12) * c.ab, 0.05 * c.ab);
    double const longest = o.exposure;  // the flash and its gap fit it in every case here
    double const A = EitFor(r.t12, Fv * c.ab * 16 * kMs + Ov * longest);
    double const B = EitFor(r.t, F * c.ab * 16 * kMs + O * longest);
    EXPECT_NEAR(d.resultA, A * 1000, 2);
    EXPECT_NEAR(d.resultB, B * 1000, 2);
    double const G = std::min(0.75 * A + 0.25 * B, 1.2 * A);
    if (G <= 16) {
      EXPECT_EQ(o.gain, static_cast<int>(G * 256 + 0.5));
      EXPECT_NEAR(o.flash, std::max(std::min(16.0f, c.maxFlashMs), 1.0f) * kMs, 0.01);
    } else {
      EXPECT_EQ(o.gain, 16 * 256);
      EXPECT_NEAR(o.flash, EitFor(r.t12 - BrightAt(Ov, longest * 16), Fv * c.ab) / 16, 1);
    }
    EXPECT_NEAR(o.centre, O + F * c.ab * o.flash / o.exposure, 1e-3);
  }
}

TEST_F(CameraAESlowSync, TheFlashTakesItsShareOfTheExposure) {
  // Otherwise the flash's share of the exposure is hh = h + (gl + u x
  // (1 - gl)) x (1 - h) (u = D1 / D2, gl from the ambient lux between 256
  // and 1024) of the exposure that meets T' with that share; a share over
  // the longest flash is cut to it, a gain of 16 or more gives the flash
  // that reaches T12' at gain 16.
  enum Way { kShare, kCut, kGain16 };
  struct Case {
    uint32_t back, subjectOff, subjectPre;
    float ab, maxFlashMs;
    Way way;
  };
  Case const cases[] = {
      {2, 1, 20, 1, 300, kShare}, {60, 1, 20, 8, 300, kShare},  // the second at 335 lux
      {2, 1, 20, 1, 1.5f, kCut},  {1, 1, 6, 1, 300, kGain16},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.back << " " << c.subjectPre << " " << c.maxFlashMs);
    now += 72000000;  // each evaluation afresh
    Subject(c.back, c.subjectOff, c.subjectPre);
    Outputs const o = Run(Limits{4.6f, c.maxFlashMs, 250, c.ab});
    auto const& d = e.SlowSyncDebug();
    ASSERT_TRUE(o.on) << d.resultB;
    EXPECT_EQ(d.resultA, -1);
    EXPECT_EQ(d.resultB, -1);
    double const O = d.ambient, F = d.flash, Ov = d.ambientFW, Fv = d.flashFW;
    Raised const r = RaisedTargets(Ov + Fv);
    double const h = CAEAFE::SlowSyncHighlight(static_cast<float>(O), static_cast<float>(F), static_cast<float>(Fv), false);
    EXPECT_NEAR(d.h, h, 1e-5);
    double const gl = O <= 256 ? 0 : std::log(O / 256) / std::log(4);
    double const hh = h + (gl + d.balanceA / d.balanceB * (1 - gl)) * (1 - h);
    EXPECT_NEAR(d.hh, hh, 1e-5);
    switch (c.way) {
      case kShare:
        EXPECT_NEAR(o.flash, hh * o.exposure, 1);
        EXPECT_NEAR(o.gain, EitFor(r.t, O + F * hh * c.ab) / o.exposure * 256, 1);
        break;
      case kCut:
        EXPECT_NEAR(o.flash, c.maxFlashMs * kMs, 0.01);
        EXPECT_NEAR(o.gain, EitFor(r.t12, Fv * c.ab * o.flash + Ov * o.exposure) * 256, 1);
        break;
      case kGain16:
        EXPECT_EQ(o.gain, 16 * 256);
        EXPECT_NEAR(o.flash, (EitFor(r.t12, 16) - Ov * o.exposure) / (Fv * c.ab), 1);
        break;
    }
  }
}

TEST_F(CameraAESlowSync, DimScenesRaiseTheTargetsUpTo180) {
  // Taken at eight times the reference EIT: a luma step is 0.88 lux, and
  // the flash-weighted lux between 3 and 9 raises both targets.
  for (uint32_t subjectPre : {10u, 6u}) {
    SCOPED_TRACE(subjectPre);
    now += 72000000;
    Subject(1, 1, subjectPre, 8 * kEIT);
    Outputs const o = Run(100);
    auto const& d = e.SlowSyncDebug();
    double const L = d.ambientFW + d.flashFW;
    ASSERT_GT(L, 3);
    ASSERT_LT(L, 9);
    Raised const r = RaisedTargets(L);
    EXPECT_EQ(o.target, r.t12);
    // The balance D1 = O x T12' - Ov x T' gives T' back.
    EXPECT_NEAR((d.ambient * r.t12 - d.balanceA) / d.ambientFW, r.t, 1e-3);
  }
}

TEST_F(CameraAESlowSync, FacesBlendTheMeansWithinTheirBounds) {
  // A flat scene (flash-off 14.1 lux, flash 268 lux) blended with the
  // faces' lux by the face weight; the flash-weighted ambient is held
  // within 0.7 to 1.4 x the faces' ambient, the flash-weighted flash within
  // 0.7 to 1.4 x the faces' flash when they have any.
  struct Case {
    float fo, fp, wf;
    double ov, fv;  // the expected flash-weighted means
  };
  double const off = Lux(2), f = Lux(40) - off;
  Case const cases[] = {
      {10, 110, 0.5f, 5 + 0.5 * off, 140},                 // Fv held at 1.4 x 100
      {30, 330, 0.25f, 21, 75 + 0.75 * f},                 // Ov held at 0.7 x 30
      {5, 3, 0.5f, 7, 0.5 * f},                            // no face flash; Ov held at 1.4 x 5
      {20, 220, 0.5f, 10 + 0.5 * off, 100 + 0.5 * f},     // both within their bounds
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fo << " " << c.fp << " " << c.wf);
    now += 72000000;
    Snapshots(2, 40);
    Outputs o;
    e.GetSlowSyncParameters(1, 100, 120, true, c.fo, c.fp, c.wf, 4.6f * kMs, 300 * kMs, 16 * kMs, 250 * kMs, now,
                            &o.flash, &o.exposure, &o.gain, &o.on, &o.centre, &o.target, &o.lux);
    auto const& d = e.SlowSyncDebug();
    double const fd = std::max(c.fp - c.fo, 0.0f);
    EXPECT_NEAR(d.rawAmbientFW, c.ov, 1e-3);
    EXPECT_NEAR(d.rawFlashFW, c.fv, 1e-2);
    EXPECT_NEAR(d.rawAmbient, c.fo * c.wf + (1 - c.wf) * off, 1e-3);
    EXPECT_NEAR(d.rawFlash, fd * c.wf + (1 - c.wf) * f, 1e-2);
    EXPECT_EQ(d.faceOff, c.fo);
    EXPECT_EQ(d.facePre, c.fp);
    EXPECT_EQ(d.faceWeight, c.wf);
  }
}

TEST_F(CameraAESlowSync, TilesTheFlashBarelyReachesAreCountedByTheFlashReach) {
  // Tiles that gain 7.05 lux (one luma step) from the flash are weak where
  // the flash reaches less than 8 / 7.05: in the measured first row of the
  // reach grid, its entries 8 to 12 (1.127 ... 1.133; entry 7 is 1.1378).
  // Every other tile gains 268 lux. The grid is one list of the tiles in
  // use, row after row: on an 8 x 8 grid its first row is the tiles' first
  // two rows. Flash-off lumas 1 + entry % 4: the weak ones span 1 to 4.
  for (unsigned width : {16u, 8u}) {
    SCOPED_TRACE(width);
    now += 72000000;
    Stats off(width, width), pre(width, width);
    off.Flat(2), pre.Flat(40);
    for (unsigned k = 0; k < 16; ++k) off.Tile(k, 1 + k % 4), pre.Tile(k, 2 + k % 4);
    Snapshots(off, pre);
    Run(100);
    auto const& d = e.SlowSyncDebug();
    EXPECT_EQ(d.weakCount, 5u);
    EXPECT_NEAR(d.weakMin, Lux(1), 1e-3);
    EXPECT_NEAR(d.weakMax, Lux(4), 1e-3);
  }
}

TEST_F(CameraAESlowSync, ASmallSceneChangeHoldsTheMeansAndOutputsWithinTenPercent) {
  // The subject's flash-off luma rises from 1 to 2 one second later: a
  // change of 0.079 (under 0.1) of the ambient lux, so each mean moves at
  // most 10 % from the last evaluation's and so do the outputs; seen
  // afresh the same scene moves further.
  Subject(2, 1, 20);
  Outputs const first = Run(100);
  auto const d1 = e.SlowSyncDebug();
  ASSERT_TRUE(first.on);
  now += 1000000;
  Subject(2, 2, 20);
  Outputs const held = Run(100);
  auto const d2 = e.SlowSyncDebug();
  now += 72000000;
  Subject(2, 2, 20);
  Outputs const fresh = Run(100);
  auto const d3 = e.SlowSyncDebug();
  ASSERT_NEAR(d2.m1, 0.079, 0.001);
  EXPECT_EQ(d2.m2, 0);
  ASSERT_GT(d3.ambient, 1.1f * d1.ambient);
  EXPECT_FLOAT_EQ(d2.ambient, 1.1f * d1.ambient);
  ASSERT_GT(d3.ambientFW, 1.1f * d1.ambientFW);
  EXPECT_FLOAT_EQ(d2.ambientFW, 1.1f * d1.ambientFW);
  ASSERT_LT(d3.flashFW, 0.9f * d1.flashFW);
  EXPECT_FLOAT_EQ(d2.flashFW, 0.9f * d1.flashFW);
  EXPECT_FLOAT_EQ(d2.flash, d3.flash);  // within 10 %: as measured
  ASSERT_TRUE(held.on);
  ASSERT_TRUE(fresh.on);
  auto within = [](double v, double last) { return v >= 0.9 * last - 1 && v <= 1.1 * last + 1; };
  EXPECT_TRUE(within(held.gain, first.gain)) << held.gain << " " << first.gain;
  EXPECT_TRUE(within(held.flash, first.flash)) << held.flash << " " << first.flash;
  EXPECT_TRUE(within(held.exposure, first.exposure));
  EXPECT_FALSE(within(fresh.gain, first.gain) && within(fresh.flash, first.flash)) << fresh.gain << " " << fresh.flash;
}

TEST_F(CameraAESlowSync, AnExposureWithNoRoomForTheFlashAndTheGapStaysOff) {
  // A gap (frame time plus 4.6 ms) of 40 ms and the longest exposure 30
  // ms: no flash fits before the gap, so slow sync stays off (it came on
  // with a negative flash time) and the gain output holds.
  Subject(2, 1, 20);
  Outputs const o = Run(Limits{40, 5, 30, 1});
  EXPECT_FALSE(o.on);
  EXPECT_EQ(o.gain, 789);
  EXPECT_GE(o.flash, kMs);
  EXPECT_EQ(o.target, 168);
}

}  // namespace
