// The scene: region sizes and slots, the next region to measure, lens
// compensation, ignored updates, the percentile by intent and lux, flare,
// the temporal filter override, the correlation spread test, the in-focus
// region, and updates naming no region.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "camera/pdaf_scene.h"

namespace {

using namespace PDAF;

struct Rig {
  std::unique_ptr<SensorDescr> descr = std::make_unique<SensorDescr>(*SensorDescr::Get(3));
  Sensor sensor{};
  std::unique_ptr<Scene> scene = std::make_unique<Scene>();
  std::unique_ptr<PixelEngine::UpdateBuffer> buffer = std::make_unique<PixelEngine::UpdateBuffer>();
  FrameInfo frame{};
  Rect const clip = {0, 0, 4000, 3000};
  Rig() {
    descr->focusGrid = {0, 0, 1000, 1000, 16, 16};
    descr->focusTuning.tileSize = {160, 160};
    descr->focusTuning.innerWidth = descr->focusTuning.innerHeight = 0;
    sensor.descr = descr.get();
    std::memset(buffer.get(), 0, sizeof *buffer);
    frame.lensPos = 100, frame.lux = 200;
    frame.noise[2] = frame.sensorGain = frame.extraGain = 1;
    frame.method = METHOD_PDAF;
  }
  // Region 0: a default region of 640 x 480 at (1600, 1200): 4 x 3 tiles.
  void Default() { scene->setRegion(0, sensor, clip, {1600, 1200, 640, 480}, ROI_DEFAULT, false); }
  // A whole-region result of region `id`: every tile valid with `defocus`.
  void Result(int id, float defocus, uint8_t flare = 0) {
    Region const& r = scene->regions[id < 0 || id > 2 ? 0 : id];
    PDAF::Update& u = buffer->update;
    u.regionId = id, u.chunkX = u.chunkY = 0, u.tilesX = r.tiles.x, u.tilesY = r.tiles.y;
    PixelEngine::Context& c = buffer->context;
    c.type = 2;
    for (int i = 0; i < 128; ++i) {
      PixelEngine::TileEstimate& e = c.output.tiles[i].estimate[0];
      e.flags = PixelEngine::kValid, e.weight = 1000, e.count = 10, e.defocus = defocus;
    }
    c.output.flare.level = flare;
  }
  // Estimate `which` (0 primary, 1 correlation) of the result's tiles:
  // `f(i, e)` fills tile i's, after it is cleared.
  template <class F>
  void Tiles(int which, F f) {
    for (int i = 0; i < 128; ++i) {
      PixelEngine::TileEstimate& e = buffer->context.output.tiles[i].estimate[which];
      e = {};
      f(i, e);
    }
  }
  // Region 0 a default region of 1280 x 960 (8 x 6 tiles) whose result has
  // three groups of 16 tiles, in both estimates: at -40 (rows 0 and 1), 10
  // and 40 (rows 4 and 5).
  void ThreeGroups() {
    scene->setRegion(0, sensor, clip, {1000, 1000, 1280, 960}, ROI_DEFAULT, false);
    Result(0, 0);
    for (int which = 0; which < 2; ++which)
      Tiles(which, [](int i, PixelEngine::TileEstimate& e) {
        e.flags = PixelEngine::kValid, e.weight = 1000, e.count = 10;
        e.defocus = i < 16 ? -40.0f : i < 32 ? 10.0f : 40.0f;
      });
  }
  void Run(int32_t intent = INTENT_PHOTO, bool ignore = false, bool weightMap = false) {
    scene->update(descr->focusTuning, intent, buffer->update, buffer->context, frame, weightMap, ignore);
  }
};

TEST(PdafScene, RegionSizesAndSlots) {
  Rig r;
  r.scene->setRegion(1, r.sensor, r.clip, {1000, 1000, 200, 100}, ROI_HUMAN_FACE, false);
  EXPECT_EQ(r.scene->regions[1].roi.width, 320);
  EXPECT_EQ(r.scene->regions[1].roi.height, 320);
  EXPECT_EQ(r.scene->regions[1].roi.x, 1100 - 160);
  r.scene->setRegion(0, r.sensor, r.clip, {1000, 1000, 500, 330}, ROI_DEFAULT, false);
  EXPECT_EQ(r.scene->regions[0].roi.width, 640);
  EXPECT_EQ(r.scene->regions[0].roi.height, 480);
  EXPECT_TRUE(r.scene->regions[0].active);
  EXPECT_EQ(r.scene->regions[0].age, 0xFFFFFFFFu);
  // An index outside 0..2 sets nothing.
  r.scene->setRegion(3, r.sensor, r.clip, {0, 0, 100, 100}, ROI_DEFAULT, false);
  r.scene->setRegion(-1, r.sensor, r.clip, {0, 0, 100, 100}, ROI_DEFAULT, false);
  // The manager's tap region in slot 0 where a default was: a fresh slot.
  ROIManager m;
  Rect focus;
  r.scene->setRegions(r.sensor, INTENT_PHOTO, 0, r.clip, m, focus);
  EXPECT_EQ(r.scene->regions[0].type, ROI_DEFAULT);
  EXPECT_FALSE(r.scene->regions[1].active) << "the slots the manager leaves empty are unset";
  r.scene->regions[0].age = 3;
  r.scene->regions[0].tile[0].result.estimate[0].flags = PixelEngine::kValid;
  m.userRoi.x = 100, m.userRoi.y = 100, m.userRoi.width = 800, m.userRoi.height = 800;
  r.scene->setRegions(r.sensor, INTENT_PHOTO, 0, r.clip, m, focus);
  EXPECT_EQ(r.scene->regions[0].type, ROI_TAP);
  EXPECT_EQ(r.scene->regions[0].age, 0xFFFFFFFFu);
  EXPECT_EQ(r.scene->regions[0].tile[0].result.estimate[0].flags, 0);
}

TEST(PdafScene, NextRegionByAge) {
  Rig r;
  r.Default();
  r.scene->setRegion(2, r.sensor, r.clip, {200, 200, 640, 480}, ROI_HUMAN_FACE, false);
  r.scene->regions[0].age = 0;
  EXPECT_EQ(r.scene->getNextRegionToUpdate(r.clip), &r.scene->regions[2]) << "never measured first";
  r.scene->regions[2].age = 0;
  EXPECT_EQ(r.scene->getNextRegionToUpdate(r.clip), &r.scene->regions[0]) << "equal ages: the lower index";
  EXPECT_EQ(r.scene->getNextRegionToUpdate({0, 0, 1000, 1000}), &r.scene->regions[2]) << "only regions inside";
  EXPECT_EQ(r.scene->getNextRegionToUpdate({0, 0, 10, 10}), nullptr);
}

TEST(PdafScene, LensCompensationAndIgnoredUpdates) {
  Rig r;
  r.Default();
  r.Result(0, 5);
  r.Run();
  EXPECT_EQ(r.scene->mainInfo.lensPosition, 100u);
  EXPECT_NEAR(r.scene->mainInfo.estimates[2].defocus, 5, 0.5f);
  EXPECT_EQ(r.scene->mainInfo.estimates[2].validTiles, 12);
  // A later update 3 higher: kept tiles shift by -3 (no new result).
  r.frame.lensPos = 103;
  r.buffer->update.regionId = 7;  // names no region: nothing is taken
  r.Run();
  EXPECT_FLOAT_EQ(r.scene->regions[0].tile[0].result.estimate[0].defocus, 2);
  EXPECT_NEAR(r.scene->mainInfo.estimates[2].defocus, 2, 0.5f);
  // Ignored: only the lens positions move.
  float const before = r.scene->regions[0].tile[0].result.estimate[0].defocus;
  SceneDefocus const estimate = r.scene->mainInfo.estimates[2];
  r.frame.lensPos = 120;
  r.Run(INTENT_PHOTO, true);
  EXPECT_EQ(r.scene->mainInfo.lensPosition, 120u);
  EXPECT_EQ(r.scene->corrInfo.lensPosition, 120u);
  EXPECT_FLOAT_EQ(r.scene->regions[0].tile[0].result.estimate[0].defocus, before);
  EXPECT_EQ(std::memcmp(&estimate, &r.scene->mainInfo.estimates[2], sizeof estimate), 0);
  // After clear, no compensation on the first update.
  r.scene->clear();
  EXPECT_EQ(r.scene->mainInfo.lensPosition, 0xFFFFFFFFu);
}

TEST(PdafScene, PercentileFlareAndFilter) {
  EXPECT_EQ(Scene::Percentile(INTENT_VIDEO, 14), -1);
  EXPECT_EQ(Scene::Percentile(INTENT_PHOTO, 14), 50);
  EXPECT_EQ(Scene::Percentile(INTENT_VIDEO, 15), 70);
  EXPECT_EQ(Scene::Percentile(INTENT_PHOTO, 30), 70);
  {
    // Flare level 2: region 0's mean defocus at once.
    Rig r;
    r.Default();
    r.Result(0, 5, 2);
    r.Run();
    EXPECT_FLOAT_EQ(r.scene->mainInfo.estimates[0].defocus, r.scene->regions[0].meanDefocus);
  }
  {
    // Flare level 1: the hold goes 4, 7, then 148 > 127 on the third
    // update, which takes region 0's mean defocus.
    Rig r;
    r.Default();
    uint32_t const holds[3] = {4, 7, 9};
    for (int k = 0; k < 3; ++k) {
      r.Result(0, 0, 1);
      for (int i = 1; i < 128; i += 2) {
        PixelEngine::TileEstimate& e = r.buffer->context.output.tiles[i].estimate[0];
        e.defocus = 20, e.weight = 100;
      }
      r.Run();
      EXPECT_EQ(r.scene->mainInfo.estimates[0].flareHold, holds[k]) << k;
      bool const fellBack = std::fabs(r.scene->mainInfo.estimates[0].defocus - r.scene->regions[0].meanDefocus) < 1e-3f;
      EXPECT_EQ(fellBack, k == 2) << k << " " << r.scene->mainInfo.estimates[0].defocus;
    }
  }
  {
    // Override 0: the smoothed histogram is the merged one.
    Rig r;
    r.Default();
    r.scene->histoIirOverride = 0;
    r.Result(0, 5);
    r.Run();
    r.Result(0, -20);
    r.Run();
    for (int i = 0; i < Histogram::kBins; ++i)
      EXPECT_FLOAT_EQ(r.scene->mainInfo.smoothed.bin[i].count, r.scene->mainInfo.merged.bin[i].count) << i;
  }
}

TEST(PdafScene, CorrelationSpreadAndInFocusRegion) {
  Rig r;
  r.scene->setRegion(0, r.sensor, {0, 0, 1700, 3000}, {1600, 1200, 640, 480}, ROI_HUMAN_FACE, false);
  r.Result(0, 5);
  for (int i = 0; i < 128; ++i) {
    PixelEngine::TileEstimate& e = r.buffer->context.output.tiles[i].estimate[1];
    e.flags = PixelEngine::kValid, e.weight = 500, e.defocus = 3;
  }
  r.buffer->context.corrEnable = 1;
  r.scene->histoIirOverride = 0;
  r.Run();
  EXPECT_EQ(r.scene->corrInfo.estimates[2].corrHisto, 1) << "a full bin: a peaked correlation";
  EXPECT_GT(r.scene->corrInfo.estimates[0].validTiles, 0);
  // An object region: its rectangle cut to the clip.
  Scene::InFocusRoi const& f = r.scene->inFocusRoi;
  EXPECT_EQ(f.type, ROI_HUMAN_FACE);
  EXPECT_LE(f.region.x + f.region.width, 1700);
  EXPECT_EQ(f.focus.x, f.region.x);
  EXPECT_EQ(f.focus.width, f.region.width);
}

TEST(PdafScene, ConstructionAndClearKeepTheInFocusRecordAndOverride) {
  Scene s;
  EXPECT_EQ(s.logMask, 0u);
  EXPECT_EQ(s.histoIirOverride, -1);
  Scene::InFocusRoi const& f = s.inFocusRoi;
  EXPECT_EQ(f.type, 0);
  EXPECT_EQ(f.index, -1);
  Rect const region = {1024, 768, 2048, 1536}, empty = {};
  EXPECT_EQ(std::memcmp(&f.region, &region, sizeof region), 0);
  EXPECT_EQ(std::memcmp(&f.focus, &empty, sizeof empty), 0);
  EXPECT_EQ(std::memcmp(&f.third, &empty, sizeof empty), 0);
  for (SceneInfo const* info : {&s.mainInfo, &s.corrInfo}) {
    EXPECT_EQ(info->lensPosition, 0xFFFFFFFFu);
    for (SceneDefocus const& e : info->estimates) EXPECT_EQ(e.type, 0);
  }
  s.histoIirOverride = 5, s.inFocusRoi.index = 3, s.objectStability = 7;
  s.clear();
  EXPECT_EQ(s.histoIirOverride, 5) << "clear keeps the override";
  EXPECT_EQ(s.inFocusRoi.index, 3) << "clear keeps the in-focus record";
  EXPECT_EQ(s.objectStability, 0);
}

// The estimate of both infos by the run's input layout, the intent and the
// lux: a percentile of the smoothed histogram (-1: its truncated average),
// less the offset share of the update's defocus offset when the layout
// applies it.
TEST(PdafScene, EstimateByLayoutIntentAndLux) {
  struct Case {
    uint32_t type;
    int32_t intent;
    uint16_t lux;
    int percentile;
    float offset;
  } const cases[] = {
      {2, INTENT_PHOTO, 200, 70, 0},  {0, INTENT_VIDEO, 15, 70, 0},   {3, INTENT_VIDEO, 14, -1, 0.4f},
      {2, INTENT_PHOTO, 14, 50, 0.4f}, {2, INTENT_VIDEO, 5, -1, 4},   {1, INTENT_PHOTO, 5, 50, 4},
      {4, INTENT_VIDEO, 5, 70, 0},    {4, INTENT_PHOTO, 200, 70, 0}, {5, INTENT_PHOTO, 5, -1, 0},
      {5, INTENT_PHOTO, 200, -1, 0},
  };
  for (Case const& c : cases) {
    Rig r;
    r.ThreeGroups();
    r.scene->histoIirOverride = 0;  // the smoothed histograms are the merged ones
    r.buffer->context.type = c.type, r.buffer->context.corrEnable = 1;
    r.buffer->update.defocusOffset = 8;
    r.frame.lux = c.lux;
    r.Run(c.intent);
    for (SceneInfo const* info : {&r.scene->mainInfo, &r.scene->corrInfo}) {
      Histogram const& h = info->smoothed;
      float mass = 0;
      float const loc = c.percentile < 0 ? h.getLocationOfTruncatedAverage(0, 0)
                                         : h.getLocationOfPercentile(static_cast<float>(c.percentile), &mass, 0);
      if (c.percentile >= 0) {
        ASSERT_GE(mass, 5) << "no fallback toward the median";
      }
      EXPECT_NEAR(info->estimates[0].defocus, loc - c.offset, 1e-3f)
          << c.type << " " << c.intent << " " << c.lux << (info == &r.scene->mainInfo ? " main" : " corr");
      EXPECT_EQ(info->estimates[0].validTiles, 48);
    }
  }
  // The three choices are apart, so each row tells them from the others.
  Rig r;
  r.ThreeGroups();
  r.scene->histoIirOverride = 0;
  r.Run();
  Histogram const& h = r.scene->mainInfo.smoothed;
  EXPECT_GT(h.getLocationOfPercentile(70, nullptr, 0) - h.getLocationOfPercentile(50, nullptr, 0), 5);
  EXPECT_GT(h.getLocationOfPercentile(50, nullptr, 0) - h.getLocationOfTruncatedAverage(0, 0), 5);
}

// Adaptive filtering and the sparse clean-up of each info by the run's
// input layout.
TEST(PdafScene, FilterAndCleanUpByLayout) {
  struct Case {
    uint32_t type;
    bool adaptive[2], clean[2];  // main, correlation
  } const cases[] = {
      {2, {true, false}, {false, true}},
      {4, {true, true}, {false, true}},
      {5, {false, false}, {false, false}},
  };
  for (Case const& c : cases) {
    {
      // From empty smoothed histograms: a fixed factor of 15 keeps a
      // sixteenth, the adaptive filter takes bins of more than 3 whole.
      Rig r;
      r.ThreeGroups();
      r.buffer->context.type = c.type, r.buffer->context.corrEnable = 1;
      r.Run();
      SceneInfo const* infos[2] = {&r.scene->mainInfo, &r.scene->corrInfo};
      for (int k = 0; k < 2; ++k)
        EXPECT_FLOAT_EQ(infos[k]->smoothed.totalCount, infos[k]->merged.totalCount * (c.adaptive[k] ? 1 : 1.0f / 16))
            << c.type << " " << k;
    }
    {
      // Two tiles each side of zero: after one update the smoothed
      // histogram holds sparse bins on both sides, so the next merged one
      // loses one count per bin where the clean-up runs.
      Rig r;
      r.Default();
      r.Result(0, 0);
      for (int which = 0; which < 2; ++which)
        r.Tiles(which, [](int i, PixelEngine::TileEstimate& e) {
          if (i >= 4) return;
          e.flags = PixelEngine::kValid, e.weight = 1000, e.count = 10, e.defocus = i < 2 ? -40.0f : 40.0f;
        });
      r.scene->histoIirOverride = 0;
      r.buffer->context.type = c.type, r.buffer->context.corrEnable = 1;
      r.Run();
      r.Run();
      SceneInfo const* infos[2] = {&r.scene->mainInfo, &r.scene->corrInfo};
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(infos[k]->estimates[0].validTiles, c.clean[k] ? 2 : 4) << c.type << " " << k;
    }
  }
}

// The brightness-weighted estimate runs only with the engine's mini map and
// the channel's weight map; the passed-on estimate is the one at the higher
// percentile.
TEST(PdafScene, BrightEstimateAndThePassedOnOne) {
  struct Case {
    bool miniMap, weightMap;
    int brightGroup;  // the group of bright tiles: 0 at -40, 2 at 40
    int passedOn;     // estimates[2] is this one
  } const cases[] = {
      {false, true, 2, 0}, {true, false, 2, 0}, {true, true, 0, 0}, {true, true, 2, 1},
  };
  for (Case const& c : cases) {
    Rig r;
    r.ThreeGroups();
    r.scene->histoIirOverride = 0;
    r.buffer->context.miniMapValid = c.miniMap;
    for (int i = 0; i < 48; ++i) {
      uint8_t const b = i / 16 == c.brightGroup ? 255 : 0;
      r.buffer->context.output.tiles[i].brightness = b;
      r.scene->regions[0].tile[i].result.brightness = b;  // kept as it is
    }
    r.Run(INTENT_PHOTO, false, c.weightMap);
    SceneDefocus const* e = r.scene->mainInfo.estimates;
    bool const bright = c.miniMap && c.weightMap;
    EXPECT_EQ(std::memcmp(&e[1], &e[0], sizeof e[0]) == 0, !bright) << c.miniMap << c.weightMap << c.brightGroup;
    if (bright) {
      EXPECT_NE(e[1].percentile, e[0].percentile);
    }
    EXPECT_EQ(std::memcmp(&e[2], &e[c.passedOn], sizeof e[0]), 0) << c.miniMap << c.weightMap << c.brightGroup;
  }
}

// Region 0's category sets the weights of the categories: a default region
// blends in the objects as they are found, a tap region takes its own tiles
// only, an object region the objects'.
TEST(PdafScene, ObjectBlendByRegionZeroCategory) {
  float const b1 = 10.0f / 11, b2 = (b1 + 10) / 11;
  struct Case {
    RoiType type;
    bool object;  // region 2 an object region of 3 x 2 tiles
    float blend;  // after two updates
    float merged;
    RoiType estimateType;
  } const cases[] = {
      {ROI_DEFAULT, false, 0, 12, ROI_DEFAULT},
      {ROI_DEFAULT, true, b2, (1 - b2) * 12 + b2 * 6, ROI_HUMAN_FACE},
      {ROI_TAP, true, 0, 12, ROI_TAP},
      {ROI_HUMAN, true, 1, 18, ROI_HUMAN},
  };
  for (Case const& c : cases) {
    Rig r;
    r.scene->setRegion(0, r.sensor, r.clip, {1600, 1200, 640, 480}, c.type, false);
    if (c.object) {
      r.scene->setRegion(2, r.sensor, r.clip, {200, 200, 480, 320}, ROI_HUMAN_FACE, false);
      ASSERT_EQ(r.scene->regions[2].tiles.x * r.scene->regions[2].tiles.y, 6);
      r.Result(2, 20);
      r.Tiles(0, [](int, PixelEngine::TileEstimate& e) {
        e.flags = PixelEngine::kValid, e.weight = 6000, e.count = 10, e.defocus = 20;
      });
      r.Run();
      EXPECT_NEAR(r.scene->mainInfo.objectBlend, c.type == ROI_DEFAULT ? b1 : c.blend, 1e-5f) << c.type;
    }
    r.Result(0, -20);
    r.Run();
    SceneInfo const& info = r.scene->mainInfo;
    EXPECT_NEAR(info.objectBlend, c.blend, 1e-5f) << c.type;
    EXPECT_NEAR(info.merged.totalCount, c.merged, 1e-3f) << c.type;
    EXPECT_EQ(info.estimates[0].type, c.estimateType) << c.type;
  }
}

TEST(PdafScene, ObjectSizeSmoothedOverUpdates) {
  Rig r;
  r.Default();
  r.scene->setRegion(1, r.sensor, r.clip, {200, 200, 480, 320}, ROI_PET, false);
  r.Result(0, 5);
  int32_t const smoothed[2][2] = {{30, 20}, {58, 38}};
  int32_t const stability[2] = {1, 3};  // 30 x 20 x 256 / (480 x 320), then 58 x 38 x 256 / ...
  for (int k = 0; k < 2; ++k) {
    r.Run();
    EXPECT_EQ(r.scene->objectSize[0], 480);
    EXPECT_EQ(r.scene->objectSize[1], 320);
    EXPECT_EQ(r.scene->smoothedObjectSize[0], smoothed[k][0]) << k;
    EXPECT_EQ(r.scene->smoothedObjectSize[1], smoothed[k][1]) << k;
    EXPECT_EQ(r.scene->objectStability, stability[k]) << k;
  }
  // No object region left: all three back to 0.
  r.scene->regions[1].unset();
  r.Run();
  EXPECT_EQ(r.scene->objectSize[0], 0);
  EXPECT_EQ(r.scene->smoothedObjectSize[0], 0);
  EXPECT_EQ(r.scene->objectStability, 0);
}

// The correlation info's smoothed histograms are emptied before every update
// while the run has no correlation or a contrast method runs; a positive
// override fixes the filter factor.
TEST(PdafScene, CorrelationEmptiedAndFixedFilterFactor) {
  struct Case {
    uint32_t corrEnable;
    int32_t method;
    int32_t override;
    float share;  // smoothed over merged after two equal updates
  } const cases[] = {
      {1, METHOD_PDAF, -1, 31.0f / 256}, {0, METHOD_PDAF, -1, 1.0f / 16},         {1, METHOD_CBAF_ONESHOT, -1, 1.0f / 16},
      {1, METHOD_CBAF_PEAKTRACKING, -1, 1.0f / 16}, {1, METHOD_PDAF, 3, 7.0f / 16}, {0, METHOD_PDAF, 3, 1.0f / 4},
  };
  for (Case const& c : cases) {
    Rig r;
    r.ThreeGroups();
    r.buffer->context.corrEnable = c.corrEnable;
    r.frame.method = c.method;
    r.scene->histoIirOverride = c.override;
    r.Run();
    r.Run();
    Histogram const& h = r.scene->corrInfo.smoothed;
    EXPECT_NEAR(h.totalCount, r.scene->corrInfo.merged.totalCount * c.share, 1e-3f)
        << c.corrEnable << " " << c.method << " " << c.override;
  }
}

// The spread test of the correlation histogram: 0 only for a flat, thin
// one spreading over at least 11 bins each side of zero.
TEST(PdafScene, CorrelationSpreadTest) {
  struct Case {
    char const* what;
    int tiles;
    float first, step;  // tile i's correlation defocus: first + i * step
    int peak;           // tiles added at defocus 0
    uint8_t corrHisto;
  } const cases[] = {
      {"thin, both sides", 92, -182, 4, 0, 0},
      {"thin, one side", 40, 2, 4, 0, 1},
      {"thin, 11 bins below zero", 57, -42, 4, 0, 0},
      {"thin, 10 bins below zero", 56, -38, 4, 0, 1},
      {"a peak of two and a half", 92, -182, 4, 3, 1},
  };
  for (Case const& c : cases) {
    Rig r;
    r.scene->setRegion(0, r.sensor, r.clip, {1000, 1000, 1920, 1280}, ROI_DEFAULT, false);
    ASSERT_EQ(r.scene->regions[0].tiles.x * r.scene->regions[0].tiles.y, 96);
    r.Result(0, 5);
    r.Tiles(1, [&](int i, PixelEngine::TileEstimate& e) {
      if (i >= c.tiles + c.peak) return;
      e.flags = PixelEngine::kValid, e.weight = 100;
      e.defocus = i < c.tiles ? c.first + static_cast<float>(i) * c.step : 0.0f;
    });
    r.buffer->context.corrEnable = 1;
    r.scene->histoIirOverride = 0;
    r.Run();
    EXPECT_EQ(r.scene->corrInfo.estimates[2].corrHisto, c.corrHisto) << c.what;
    float m = 0;
    for (Histogram::Bin const& b : r.scene->corrInfo.smoothed.bin) m = b.count > m ? b.count : m;
    if (c.peak) {
      EXPECT_TRUE(m >= 2 && m < 3) << m;
    } else {
      EXPECT_LT(m, 2) << c.what;
    }
  }
}

TEST(PdafScene, NoRegionFromTheManagerOffersNone) {
  Rig r;
  r.Default();
  ASSERT_TRUE(r.scene->regions[0].active);
  Sensor bare{};
  ROIManager m;
  Rect focus;
  r.scene->setRegions(bare, INTENT_PHOTO, 0, r.clip, m, focus);
  for (Region const& g : r.scene->regions) EXPECT_FALSE(g.active);
  EXPECT_EQ(r.scene->getNextRegionToUpdate(r.clip), nullptr);
}

// A default or tap region 0: the focus rectangle is the sensor rectangle of
// the most-in-focus tile block, cut to the region rectangle.
TEST(PdafScene, InFocusRegionOfTheMostInFocusBlock) {
  for (RoiType type : {ROI_DEFAULT, ROI_TAP}) {
    Rig r;
    r.scene->setRegion(0, r.sensor, r.clip, {1600, 1200, 640, 480}, type, false);
    r.Result(0, 0);
    // Columns 2 and 3 in focus, 0 and 1 far off.
    r.Tiles(0, [](int i, PixelEngine::TileEstimate& e) {
      e.flags = PixelEngine::kValid, e.weight = 1000, e.count = 10, e.defocus = i % 4 < 2 ? 60.0f : 0.0f;
    });
    r.Run();
    Region const& g = r.scene->regions[0];
    Scene::InFocusRoi const& f = r.scene->inFocusRoi;
    EXPECT_EQ(f.type, type);
    EXPECT_EQ(f.index, -1);
    EXPECT_EQ(std::memcmp(&f.region, &g.rect, sizeof f.region), 0);
    Rect const block = {g.rect.x + 2 * g.tileSize.x, g.rect.y, 2 * g.tileSize.x, 3 * g.tileSize.y};
    EXPECT_EQ(std::memcmp(&f.focus, &block, sizeof block), 0)
        << type << ": " << f.focus.x << "," << f.focus.y << " " << f.focus.width << "x" << f.focus.height;
  }
}

// The temporal filter's factor k (target = (source + k x target) / (k + 1))
// on bin 46 (location 0): fixed by a positive override, 15 or the
// strength without adaptation, and with it the bin's own, at least the
// strength, at most 16, doubled inside a 60 to 80 percentile band that
// encloses zero.
TEST(PdafScene, TemporalFilterFactor) {
  struct Case {
    char const* what;
    float s, o;
    bool adaptive, band;
    float k;  // -1: the source is copied
  } const cases[] = {
      {"override 0 copies", 15, 0, true, false, -1},
      {"fixed strength", 15, -1, false, false, 15},
      {"fixed override", 15, 2, false, false, 2},
      {"adaptive override", 0.5f, 3, true, false, 3},
      {"adaptive override below 1", 12, 0.5f, true, false, 0.5f},
      {"adaptive at most 16", 40, -1, true, false, 16},
      {"adaptive at least the strength", 5, -1, true, false, 5},
      {"adaptive, a strength below 16", 12, -1, true, false, 12},
      // c = |2 - 4| / 6, e = 3 at a source weight of 50000.
      {"adaptive, the bin's own", 0.5f, -1, true, false, (1.5f - 1.0f / 3) / 1.5f * 3},
      {"adaptive, doubled in the band", 0.5f, -1, true, true, 2 * (1.5f - 1.0f / 3) / 1.5f * 3},
  };
  for (Case const& c : cases) {
    Histogram source, target;
    target.bin[46].count = target.bin[46].weight = 2;
    if (c.band) target.bin[40].count = 12, target.bin[52].count = 6;  // p60 below zero, p80 above
    target.refresh();
    source.bin[46].count = 4, source.bin[46].weight = 50000, source.bin[46].brightCount = 1;
    source.refresh();
    Scene::temporalFilter(c.s, c.o, c.adaptive, source, target);
    float const want = c.k < 0 ? 4 : (4 + c.k * 2) / (c.k + 1);
    EXPECT_NEAR(target.bin[46].count, want, 1e-4f) << c.what;
    EXPECT_NEAR(target.bin[46].weight, c.k < 0 ? 50000 : (50000 + c.k * 2) / (c.k + 1), 1e-1f) << c.what;
    EXPECT_GE(target.tiles, target.totalCount) << c.what;
  }
}

// Every tile of an active region counts in `tiles`, a valid estimate adds
// one count, its weight and 1 + brightness / 64 bright counts, in the
// histogram of its region's category; the inner pass takes inner tiles only.
TEST(PdafScene, FillHistogramsByCategoryAndInnerTiles) {
  Rig r;
  r.Default();                                                                           // 12 tiles
  r.scene->setRegion(2, r.sensor, r.clip, {200, 200, 480, 320}, ROI_PET, false);         // 6 tiles
  for (int k : {0, 2})
    for (int i = 0; i < 12; ++i) {
      Region::Tile& t = r.scene->regions[k].tile[i];
      t.inner = i < 3 || i == 6 || i == 7;
      t.result.brightness = 128;
      if (i < 6) t.result.estimate[1] = {1, 1000, 8, 0, 0, PixelEngine::kValid, {}};
    }
  Histogram h[3];
  Scene::fillHistograms(false, 1, r.scene->regions, h);
  EXPECT_FLOAT_EQ(h[0].tiles, 12);
  EXPECT_FLOAT_EQ(h[0].totalCount, 6);
  EXPECT_FLOAT_EQ(h[0].totalWeight, 6000);
  EXPECT_FLOAT_EQ(h[0].totalBrightCount, 18);
  EXPECT_FLOAT_EQ(h[1].tiles, 0);
  EXPECT_FLOAT_EQ(h[2].tiles, 6);
  EXPECT_FLOAT_EQ(h[2].totalCount, 6);
  Scene::fillHistograms(true, 1, r.scene->regions, h);
  EXPECT_FLOAT_EQ(h[0].tiles, 5);
  EXPECT_FLOAT_EQ(h[0].totalCount, 3);
  EXPECT_FLOAT_EQ(h[0].totalBrightCount, 9);
  Scene::fillHistograms(false, 0, r.scene->regions, h);
  EXPECT_FLOAT_EQ(h[0].tiles, 12);
  EXPECT_FLOAT_EQ(h[0].totalCount, 0) << "the primary estimates are not valid";
}

// From lux 16 the inner tiles' percentile shares in the estimate: with the
// inner tiles all in the far group, the estimate moves to the percentile of
// their location.
TEST(PdafScene, InnerShareFromLux16) {
  float defocus[2] = {};
  for (int k = 0; k < 2; ++k) {
    Rig r;
    r.ThreeGroups();
    for (int i = 0; i < 48; ++i) r.scene->regions[0].tile[i].inner = i >= 32;
    r.scene->histoIirOverride = 0;
    r.frame.lux = static_cast<uint16_t>(15 + k);
    r.Run();
    SceneInfo const& info = r.scene->mainInfo;
    float want = info.smoothed.getLocationOfPercentile(70, nullptr, 0);
    if (k == 1) {
      float const L = info.smoothedInner.getLocationOfPercentile(60, nullptr, 0);
      want = info.smoothed.getLocationOfPercentile(info.smoothed.getPercentileForLocation(L, 0), nullptr, 0);
    }
    defocus[k] = info.estimates[0].defocus;
    EXPECT_NEAR(defocus[k], want, 1e-3f) << "lux " << 15 + k;
  }
  EXPECT_GT(std::fabs(defocus[1] - defocus[0]), 0.5f);
}

}  // namespace
