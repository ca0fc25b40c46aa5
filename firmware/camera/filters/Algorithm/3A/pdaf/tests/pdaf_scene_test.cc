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
  void Run(int32_t intent = INTENT_PHOTO, bool ignore = false) {
    scene->update(descr->focusTuning, intent, buffer->update, buffer->context, frame, false, ignore);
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

}  // namespace
