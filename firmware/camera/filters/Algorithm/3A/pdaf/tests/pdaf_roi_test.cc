// The region-of-interest manager: faces from the region-of-interest
// service picked by area and age, the user and default regions, object
// tracking, the focus rectangle's limits, the size constraint, and
// malformed object lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "camera/fakes/recorder.h"
#include "camera/pdaf_roi.h"
#include "camera/roi_service.h"
#include "pdaf_on_kernel.h"

namespace {

using namespace PDAF;
using Roi = ROIManager::Roi;

Rect const kVisible = {0, 0, 4000, 3000};

ObjectTuning Tune(int32_t minArea, uint8_t addDefault = 0, uint8_t constrain = 0, uint8_t areaFraction = 0) {
  ObjectTuning t{};
  t.minArea = minArea, t.addDefault = addDefault, t.constrain = constrain, t.scale = 128;
  t.areaFraction = areaFraction;
  return t;
}

struct Tuning {
  std::unique_ptr<FocusTuning> t = std::make_unique<FocusTuning>(SensorDescr::Get(3)->focusTuning);
  Tuning() {
    t->combination[0] = {0, 0, 0};
    t->combination[1] = {2560, 0, 256};
    t->defaultMinWidth = 500, t->defaultMinHeight = 300;
    t->defaultMaxWidth = t->defaultMaxHeight = 0;
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t i = 0; i < 2; ++i) Set(c, i, Tune(1000));
  }
  void Set(uint32_t category, uint32_t intent, ObjectTuning const& o) {
    std::memcpy(t->objectTuning[category][intent], &o, sizeof o);
  }
};

Roi Face(int32_t x, int32_t y, int32_t w, int32_t h, RoiType type = ROI_HUMAN_FACE) {
  Roi r{};
  r.type = type;
  r.x = x, r.y = y, r.width = w, r.height = h;
  r.usable = true;
  return r;
}

// The faces of the service's newest node, in sensor pixels of the visible
// rectangle.
int FacesFromService(CROIService const& service, uint64_t index, Roi* out) {
  _sROIInfoNode node{};
  if (service.GetByIndex(1, index, &node, 0, false) != 0) return 0;
  int n = 0;
  for (uint32_t i = 0; i < node.count && n < ROIManager::kMaxObjects; ++i) {
    _sROIRegion const& r = node.regions[i];
    out[n++] = Face(static_cast<int32_t>(r.rect[0] * kVisible.width), static_cast<int32_t>(r.rect[1] * kVisible.height),
                    static_cast<int32_t>(r.rect[2] * kVisible.width), static_cast<int32_t>(r.rect[3] * kVisible.height));
  }
  return n;
}

using pdaf_testing::OnKernel;

TEST(PdafRoiManager, FacesFromTheServicePickedByAreaAndAge) {
  OnKernel([] {
    Tuning tuning;
    CROIService service("ROIService", nullptr);
    struct {
      char const* what;
      uint32_t intent;
      float second[4];  // the second face, fractions of the frame
      int frames;       // frames of the same faces
      int regions;
      RoiType firstType;
    } const cases[] = {
        // 100 x 100 and 60 x 50: the second is below a third of the first.
        {"3,000 px dropped", INTENT_PHOTO, {0.5f, 0.5f, 0.015f, 0.016667f}, 1, 1, ROI_HUMAN_FACE},
        // 80 x 50 = 4,000: kept, after the first.
        {"4,000 px kept", INTENT_PHOTO, {0.5f, 0.5f, 0.02f, 0.016667f}, 1, 2, ROI_HUMAN_FACE},
        // INTENT_VIDEO: the faces are valid from age 50 (+10 a frame at full overlap).
        {"video, five frames", INTENT_VIDEO, {0.5f, 0.5f, 0.02f, 0.016667f}, 5, 1, ROI_DEFAULT},
        {"video, six frames", INTENT_VIDEO, {0.5f, 0.5f, 0.02f, 0.016667f}, 6, 2, ROI_HUMAN_FACE},
    };
    uint64_t ts = 1000;
    for (auto const& c : cases) {
      ROIManager m;
      m.intent = c.intent;
      Roi out[3] = {};
      Rect focus = {};
      int n = 0;
      for (int f = 0; f < c.frames; ++f) {
        _sROIInfoNode node{};
        node.timeStamp = ++ts;
        node.count = 2;
        node.regions[0].rect[0] = 0.1f, node.regions[0].rect[1] = 0.1f;
        node.regions[0].rect[2] = 0.025f, node.regions[0].rect[3] = 0.033334f;  // 100 x 100
        std::memcpy(node.regions[1].rect, c.second, sizeof c.second);
        ASSERT_EQ(service.AddROI(1, &node), 0);
        uint64_t lo, hi;
        bool beyond;
        ASSERT_EQ(service.GetIndexByTs(1, ts, lo, hi, beyond, 0), 0);
        Roi faces[ROIManager::kMaxObjects];
        int const k = FacesFromService(service, hi, faces);
        ASSERT_EQ(k, 2);
        m.setObjects(k, faces);
        m.applyObjectSizeConstraint(*tuning.t);
        n = m.get(*tuning.t, 0, kVisible, 3, out, focus);
      }
      EXPECT_EQ(n, c.regions) << c.what;
      EXPECT_EQ(out[0].type, c.firstType) << c.what;
      if (c.regions == 2) {
        EXPECT_EQ(out[0].width * out[0].height, 10000) << c.what;
        EXPECT_EQ(out[1].width, 80) << c.what;
      }
      EXPECT_EQ(focus.width, kVisible.width) << "no limits in mode 0";
    }
  });
}

TEST(PdafRoiManager, UserDefaultAndCategories) {
  Tuning tuning;
  ROIManager m;
  Roi out[3] = {};
  Rect focus = {};
  // Nothing at all: the 1,024 x 768 window in the middle.
  ASSERT_EQ(m.get(*tuning.t, 0, kVisible, 3, out, focus), 1);
  EXPECT_EQ(out[0].type, ROI_DEFAULT);
  EXPECT_EQ(out[0].x, 2000 - 512);
  EXPECT_EQ(out[0].y, 1500 - 384);
  EXPECT_EQ(out[0].width, 1024);
  EXPECT_EQ(out[0].height, 768);
  // A default of 300 x 200 grows to 500 x 300 around its centre.
  m.defaultRoi.x = 1000, m.defaultRoi.y = 1000, m.defaultRoi.width = 300, m.defaultRoi.height = 200;
  ASSERT_EQ(m.get(*tuning.t, 0, kVisible, 3, out, focus), 1);
  EXPECT_EQ(out[0].x, 1150 - 250);
  EXPECT_EQ(out[0].y, 1100 - 150);
  EXPECT_EQ(out[0].width, 500);
  EXPECT_EQ(out[0].height, 300);
  // A user region outside the visible rectangle: objects and default.
  m.userRoi.x = 5000, m.userRoi.y = 0, m.userRoi.width = 100, m.userRoi.height = 100;
  Roi const faces[2] = {Face(100, 100, 200, 200), Face(1000, 100, 200, 200, ROI_HUMAN)};
  m.categoryMask = 3;
  m.setObjects(2, faces);
  int n = m.get(*tuning.t, 0, kVisible, 3, out, focus);
  ASSERT_EQ(n, 1) << "the person ends the scan once the face is taken";
  EXPECT_EQ(out[0].type, ROI_HUMAN_FACE);
  // The face's category adds the default: it sorts first.
  tuning.Set(0, INTENT_PHOTO, Tune(1000, 1));
  n = m.get(*tuning.t, 0, kVisible, 3, out, focus);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(out[0].type, ROI_DEFAULT);
  EXPECT_EQ(out[1].type, ROI_HUMAN_FACE);
  // With room for one region only, the default replaces it.
  n = m.get(*tuning.t, 0, kVisible, 1, out, focus);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0].type, ROI_DEFAULT);
  // A user region inside: it alone, cut to the visible rectangle.
  m.userRoi.x = 3950;
  ASSERT_EQ(m.get(*tuning.t, 0, kVisible, 3, out, focus), 1);
  EXPECT_EQ(out[0].type, ROI_TAP);
  EXPECT_EQ(out[0].width, 50);
}

// An object is taken when at least a third of it is visible; a new
// manager takes faces only.
TEST(PdafRoiManager, VisibleShareAndCategoryMask) {
  Tuning tuning;
  struct {
    int32_t x;
    RoiType expect;
  } const cases[] = {
      {3800, ROI_HUMAN_FACE},  // half of it visible
      {3900, ROI_DEFAULT},     // a quarter
  };
  for (auto const& c : cases) {
    ROIManager m;
    Roi const face = Face(c.x, 100, 400, 400);
    m.setObjects(1, &face);
    Roi out[3] = {};
    Rect focus = {};
    ASSERT_EQ(m.get(*tuning.t, 0, kVisible, 3, out, focus), 1);
    EXPECT_EQ(out[0].type, c.expect) << c.x;
  }
  ROIManager m;
  Roi const person = Face(100, 100, 400, 400, ROI_HUMAN);
  for (int f = 0; f < 6; ++f) m.setObjects(1, &person);  // age 50
  ASSERT_TRUE(m.objects[0].valid);
  Roi out[3] = {};
  Rect focus = {};
  ASSERT_EQ(m.get(*tuning.t, 0, kVisible, 3, out, focus), 1);
  EXPECT_EQ(out[0].type, ROI_DEFAULT) << "faces only at construction";
  m.categoryMask = 2;
  ASSERT_EQ(m.get(*tuning.t, 0, kVisible, 3, out, focus), 1);
  EXPECT_EQ(out[0].type, ROI_HUMAN);
}

// An object needs visible pixels and a visible area of at least its
// category's minimum (for the manager's intent).
TEST(PdafRoiManager, AcceptedObjectsNeedVisiblePixelsAndTheMinimumArea) {
  struct {
    char const* what;
    Rect face;
    int32_t minArea;
    RoiType expect;
  } const cases[] = {
      {"a 1 x 2 face beside the visible rectangle", {4000, 0, 1, 2}, 0, ROI_DEFAULT},
      {"the same face just inside", {3999, 0, 1, 2}, 0, ROI_HUMAN_FACE},
      {"a visible area of exactly the minimum", {100, 100, 200, 200}, 40000, ROI_HUMAN_FACE},
      {"one pixel row short of it", {100, 100, 200, 199}, 40000, ROI_DEFAULT},
  };
  for (auto const& c : cases) {
    Tuning tuning;
    tuning.Set(0, INTENT_PHOTO, Tune(c.minArea));
    ROIManager m;
    Roi const face = Face(c.face.x, c.face.y, c.face.width, c.face.height);
    m.setObjects(1, &face);
    ASSERT_TRUE(m.objects[0].valid) << c.what;
    Roi out[3] = {};
    Rect focus = {};
    ASSERT_EQ(m.get(*tuning.t, 0, kVisible, 3, out, focus), 1) << c.what;
    EXPECT_EQ(out[0].type, c.expect) << c.what;
  }
}

// The object list is kept by category, then largest first; the scan takes
// the first category's block and stops at the next valid one; the regions
// sort by the type's high nibble, then its category, then area.
TEST(PdafRoiManager, ObjectsAndRegionsSortByCategoryThenArea) {
  Tuning tuning;
  ROIManager m;
  m.categoryMask = 3;
  Roi const list[3] = {Face(2000, 100, 400, 400, ROI_HUMAN), Face(100, 100, 150, 150), Face(600, 100, 200, 200)};
  for (int f = 0; f < 6; ++f) m.setObjects(3, list);  // the person reaches age 50
  EXPECT_EQ(m.objects[0].roi.x, 600);
  EXPECT_EQ(m.objects[1].roi.x, 100);
  EXPECT_EQ(m.objects[2].roi.type, ROI_HUMAN);
  ASSERT_TRUE(m.objects[2].valid);
  Roi out[3] = {};
  Rect focus = {};
  ASSERT_EQ(m.get(*tuning.t, 0, kVisible, 3, out, focus), 2) << "the person ends the faces' block";
  EXPECT_EQ(out[0].x, 600);
  EXPECT_EQ(out[1].x, 100);
  // A category-1 type under the default's high nibble sorts before it.
  tuning.Set(1, INTENT_PHOTO, Tune(1000, 1));
  m.categoryMask = 2;
  Roi const low = Face(100, 100, 400, 400, 0x01);
  for (int f = 0; f < 6; ++f) m.setObjects(1, &low);
  ASSERT_EQ(m.get(*tuning.t, 0, kVisible, 3, out, focus), 2);
  EXPECT_EQ(out[0].type, 0x01);
  EXPECT_EQ(out[1].type, ROI_DEFAULT);
}

// A tracked object (a face in VIDEO) of age 20 whose 1,000 x 100 rectangle
// moves right: the overlap picks the previous rectangle's weight k and the
// age step from the tracked record's curves; the age stays at 0 or above.
TEST(PdafRoiManager, TrackingFollowsTheTrackedRecordsCurves) {
  struct {
    int32_t dx, age;
    int32_t x, ageAfter;
    char const* what;
  } const cases[] = {
      {500, 20, 250, 15, "50 %: k 1, step -5"},
      {100, 20, 14, 28, "90 %: k 6 (6.4), step +8"},
      {900, 20, 900, 15, "10 %: k 0, step -5"},
      {900, 2, 900, 0, "10 % from age 2: held at 0"},
  };
  for (auto const& c : cases) {
    ROIManager m;
    m.intent = INTENT_VIDEO;
    Roi r = Face(0, 0, 1000, 100);
    m.setObjects(1, &r);
    m.objects[0].age = c.age;
    r.x = c.dx;
    m.setObjects(1, &r);
    EXPECT_EQ(m.objects[0].roi.x, c.x) << c.what;
    EXPECT_EQ(m.objects[0].age, c.ageAfter) << c.what;
  }
}

TEST(PdafRoiManager, TrackingSmoothsAndAges) {
  ROIManager m;
  m.intent = INTENT_VIDEO;
  Roi r = Face(0, 0, 100, 100);
  m.setObjects(1, &r);
  EXPECT_EQ(m.objects[0].age, 0);
  EXPECT_FALSE(m.objects[0].valid);
  m.objects[0].age = 20;
  // 60 % overlap: k = 2 and an age step of -1.
  r = Face(40, 0, 100, 100);
  m.setObjects(1, &r);
  EXPECT_EQ(m.objects[0].roi.x, 40 / 3);
  EXPECT_EQ(m.objects[0].age, 19);
  // Full overlap: +10, at most 150.
  m.objects[0].age = 145;
  r = m.objects[0].roi;
  m.setObjects(1, &r);
  EXPECT_EQ(m.objects[0].age, 150);
  EXPECT_TRUE(m.objects[0].valid);
  // Another type never matches; an empty rectangle starts at 0.
  Roi person = Face(r.x, r.y, r.width, r.height, ROI_HUMAN);
  m.setObjects(1, &person);
  EXPECT_EQ(m.objects[0].age, 0);
  // Not usable: suppressed.
  person.usable = false;
  m.setObjects(1, &person);
  EXPECT_TRUE(m.objects[0].suppressed);
  // INTENT_PHOTO faces are valid at once.
  m.intent = INTENT_PHOTO;
  Roi face = Face(0, 0, 10, 10);
  m.setObjects(1, &face);
  EXPECT_TRUE(m.objects[0].valid);
  // INTENT_PHOTO people are tracked: not valid before age 50.
  m.setObjects(1, &person);
  EXPECT_FALSE(m.objects[0].valid);
  // A third intent: valid from age 0.
  m.intent = INTENT_RESERVED;
  m.setObjects(1, &person);
  EXPECT_TRUE(m.objects[0].valid);
}

TEST(PdafRoiManager, FocusRectangleLimits) {
  Tuning tuning;
  ROIManager m;
  tuning.Set(0, INTENT_PHOTO, Tune(0));
  Roi const faces[2] = {Face(0, 100, 1000, 500), Face(2000, 100, 500, 500)};
  m.setObjects(2, faces);
  Roi out[3] = {};
  Rect focus = {};
  // Mode 1: maxWidth 2,560 with a 256 margin: the second face would make
  // the union 2,756 wide.
  int n = m.get(*tuning.t, 1, kVisible, 3, out, focus);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0].width, 1000);
  EXPECT_EQ(focus.x, 0);
  EXPECT_EQ(focus.width, 1256);
  // Closer together both stay.
  Roi const near[2] = {Face(0, 100, 1000, 500), Face(1200, 100, 500, 500)};
  m.setObjects(2, near);
  n = m.get(*tuning.t, 1, kVisible, 3, out, focus);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(focus.width, 1956);
  // A wide face is cut to the inner limit (2,560 - 512) around its centre.
  Roi const wide = Face(0, 100, 3000, 500);
  m.setObjects(1, &wide);
  n = m.get(*tuning.t, 1, kVisible, 3, out, focus);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0].width, 2048);
  EXPECT_EQ(out[0].x, 476);
  // Away from the left edge the cut keeps the centre too: 1,700 - 1,024.
  // (A new list, so the face is not smoothed towards the last one.)
  Roi const wideAt = Face(200, 100, 3000, 500);
  m.setObjects(0, nullptr);
  m.setObjects(1, &wideAt);
  ASSERT_EQ(m.get(*tuning.t, 1, kVisible, 3, out, focus), 1);
  EXPECT_EQ(out[0].width, 2048);
  EXPECT_EQ(out[0].x, 676);
  // A mode beyond the tuning's rows: no limits.
  n = m.get(*tuning.t, 7, kVisible, 3, out, focus);
  EXPECT_EQ(focus.width, kVisible.width);
}

// The default region with both limits set: alone it widens the focus
// rectangle by the margins; behind a face it is cut to the inner limits,
// centred on the face's union and joined to it.
TEST(PdafRoiManager, DefaultRegionInTheUnion) {
  Tuning tuning;
  tuning.t->combination[1] = {2560, 1920, 256};
  ROIManager m;
  Roi out[3] = {};
  Rect focus = {};
  m.defaultRoi.x = 1000, m.defaultRoi.y = 1000, m.defaultRoi.width = 300, m.defaultRoi.height = 200;
  ASSERT_EQ(m.get(*tuning.t, 1, kVisible, 3, out, focus), 1);
  EXPECT_EQ(out[0].x, 900);
  EXPECT_EQ(out[0].y, 950);
  EXPECT_EQ(focus.x, 644);
  EXPECT_EQ(focus.y, 694);
  EXPECT_EQ(focus.width, 1012);
  EXPECT_EQ(focus.height, 812);
  // Grown by both margins it would pass 2,560: it grows to the limit.
  m.defaultRoi.x = 500, m.defaultRoi.width = 2200;
  ASSERT_EQ(m.get(*tuning.t, 1, kVisible, 3, out, focus), 1);
  EXPECT_EQ(focus.x, 320);
  EXPECT_EQ(focus.width, 2560);
  // A wide default behind a face whose category adds it.
  tuning.Set(0, INTENT_PHOTO, Tune(0, 1));
  m.defaultRoi.x = 500, m.defaultRoi.width = 3000;
  Roi const face = Face(2000, 1000, 400, 400);
  m.setObjects(1, &face);
  ASSERT_EQ(m.get(*tuning.t, 1, kVisible, 3, out, focus), 2);
  EXPECT_EQ(out[0].type, ROI_DEFAULT);
  EXPECT_EQ(out[0].x, 1176);
  EXPECT_EQ(out[0].y, 1050);
  EXPECT_EQ(out[0].width, 2048) << "the inner width limit";
  EXPECT_EQ(out[0].height, 300);
  EXPECT_EQ(out[1].type, ROI_HUMAN_FACE);
  EXPECT_EQ(out[1].x, 2000);
  EXPECT_EQ(focus.x, 920);
  EXPECT_EQ(focus.y, 744);
  EXPECT_EQ(focus.width, 2560);
  EXPECT_EQ(focus.height, 912);
}

// The default's maximum size, and the fallback window when the default
// misses the visible rectangle or the visible rectangle is smaller.
TEST(PdafRoiManager, DefaultRegionSizes) {
  struct {
    char const* what;
    Rect def, visible;
    Vector2 maxSize;
    Rect expect;
  } const cases[] = {
      {"shrunk to the maximum width, grown to the minimum height", {1000, 1000, 1000, 200}, kVisible, {400, 250},
       {1300, 950, 400, 300}},
      {"outside the visible rectangle", {5000, 0, 100, 100}, kVisible, {0, 0}, {1488, 1116, 1024, 768}},
      {"empty", {1000, 1000, 0, 200}, kVisible, {0, 0}, {1488, 1116, 1024, 768}},
      {"visible smaller than the window", {}, {0, 0, 800, 600}, {0, 0}, {0, 0, 800, 600}},
  };
  for (auto const& c : cases) {
    ROIManager m;
    m.defaultRoi.x = c.def.x, m.defaultRoi.y = c.def.y, m.defaultRoi.width = c.def.width;
    m.defaultRoi.height = c.def.height, m.defaultRoi.value = 77;
    Roi const r = m.getDefault({500, 300}, c.maxSize, c.visible);
    EXPECT_EQ(r.type, ROI_DEFAULT) << c.what;
    EXPECT_EQ(r.value, 77u) << c.what;
    EXPECT_EQ(r.x, c.expect.x) << c.what;
    EXPECT_EQ(r.y, c.expect.y) << c.what;
    EXPECT_EQ(r.width, c.expect.width) << c.what;
    EXPECT_EQ(r.height, c.expect.height) << c.what;
  }
}

// The reference rectangle's scale, the tolerance, the distance from the
// reference centre and the share inside the reference. The limit curve
// runs from 60 thousandths at the centre to 100 at half the diagonal.
TEST(PdafRoiManager, SizeConstraintScaleAndTolerance) {
  Rect const centred = {1950, 1450, 100, 100};  // diagonal 141
  struct {
    uint8_t scale, tolerance, areaFraction;
    Rect face;
    bool suppressed;
  } const cases[] = {
      {64, 0, 128, centred, true},     // reference diagonal 2,500: 56 < 60
      {64, 26, 128, centred, false},   // 56 >= 60 x 230 / 256 = 53
      {128, 26, 128, centred, true},   // the visible rectangle, diagonal 5,000: 28 < 53
      // 300 x 300 (84 of 1,000): at the centre against 60, 2,000 px out
      // (800 of 1,000) against 92.
      {128, 0, 128, {1850, 1350, 300, 300}, false},
      {128, 0, 128, {3450, 2550, 300, 300}, true},
      // Half of a 400 x 300 face inside: enough for a share of 128 / 256,
      // not for 200 / 256.
      {128, 0, 128, {3800, 1350, 400, 300}, false},
      {128, 0, 200, {3800, 1350, 400, 300}, true},
      // 800 x 800 (226 of 1,000) 6,000 px out (2,400 of 1,000): against
      // 240, between the last two points.
      {128, 0, 0, {6400, 4700, 800, 800}, true},
  };
  for (auto const& c : cases) {
    Tuning tuning;
    ObjectTuning t = Tune(1000, 0, 1, 128);
    t.scale = c.scale, t.tolerance = c.tolerance, t.areaFraction = c.areaFraction;
    CurvePoint const limits[4] = {{0, 60}, {1000, 100}, {2000, 200}, {3000, 300}};
    std::memcpy(t.sizeLimit, limits, sizeof limits);
    tuning.Set(0, INTENT_PHOTO, t);
    ROIManager m;
    m.visible = kVisible;
    Roi const face = Face(c.face.x, c.face.y, c.face.width, c.face.height);
    m.setObjects(1, &face);
    m.applyObjectSizeConstraint(*tuning.t);
    EXPECT_EQ(m.objects[0].suppressed, c.suppressed)
        << int{c.scale} << " " << int{c.tolerance} << " " << int{c.areaFraction} << " " << c.face.x;
  }
}

TEST(PdafRoiManager, SizeConstraint) {
  Tuning tuning;
  ObjectTuning t = Tune(1000, 0, 1, 128);
  CurvePoint const limits[4] = {{0, 50}, {1000, 100}, {2000, 200}, {3000, 300}};
  std::memcpy(t.sizeLimit, limits, sizeof limits);
  tuning.Set(0, INTENT_PHOTO, t);
  ROIManager m;
  m.visible = kVisible;
  // Diagonal 5,000: a centred face of 300 x 300 (diagonal 424 -> 84 of
  // 1,000) against the limit 50 at the centre: kept; a small one far out
  // against a higher limit: suppressed.
  Roi const faces[3] = {Face(1850, 1350, 300, 300), Face(3800, 2800, 150, 150), Face(-100, 0, 200, 200)};
  m.setObjects(3, faces);
  m.applyObjectSizeConstraint(*tuning.t);
  for (int i = 0; i < 3; ++i) {
    ROIManager::Object const& o = m.objects[i];
    bool const expect = o.roi.x != 1850;  // too small so far out, or half outside the reference
    EXPECT_EQ(o.suppressed, expect) << o.roi.x;
  }
  // A category turned off suppresses every object of it.
  tuning.Set(0, INTENT_PHOTO, Tune(2147483647));
  m.setObjects(3, faces);
  m.applyObjectSizeConstraint(*tuning.t);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(m.objects[i].suppressed);
}

TEST(PdafRoiManager, MalformedObjectLists) {
  Tuning tuning;
  ROIManager m;
  Roi many[12];
  for (int i = 0; i < 12; ++i) many[i] = Face(i * 100, 0, 50 + i, 50);
  m.setObjects(12, many);
  int kept = 0;
  for (ROIManager::Object const& o : m.objects) kept += o.roi.type != 0;
  EXPECT_EQ(kept, 10) << "at most 10";
  EXPECT_EQ(m.objects[0].roi.width, 59) << "largest first";
  m.setObjects(-3, many);
  EXPECT_EQ(m.objects[0].roi.type, 0);
  m.setObjects(3, nullptr);
  EXPECT_EQ(m.objects[0].roi.type, 0);
  // Unknown categories, empty and huge rectangles: skipped, no overflow.
  Roi const odd[5] = {Face(0, 0, 100, 100, 0x2F), Face(0, 0, 0, 0), Face(0, 0, -50, 100),
                      Face(-2147483647, -2147483647, 2147483647, 2147483647),
                      Face(2147483000, 2147483000, 2147483647, 2147483647)};
  m.setObjects(5, odd);
  m.setObjects(5, odd);
  m.visible = kVisible;
  m.applyObjectSizeConstraint(*tuning.t);
  Roi out[3] = {};
  Rect focus = {};
  m.categoryMask = 0xFFFFFFFF;
  int const n = m.get(*tuning.t, 1, kVisible, 3, out, focus);
  ASSERT_GE(n, 1);
  for (int i = 0; i < n; ++i) {
    EXPECT_GE(out[i].x, kVisible.x);
    EXPECT_LE(out[i].x + out[i].width, kVisible.width);
  }
}

}  // namespace
