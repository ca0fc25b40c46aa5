// Person metering's steps: the backlit-person luma and area from the luma
// thumbnail, the person-mode guard on the subject weight and the mapping
// of a region onto the thumbnail area, each against values worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ae_fixture.h"
#include "camera/ae_person.h"

namespace {

using Thumb = aetest::BacklitThumb;
using aetest::UprightPerson;

// By hand: the dark threshold (3 x 200 + 4000) / 4 = 1150; the strip
// below the head (rows 13-23, columns 13-19) all dark; the head band (rows
// 6-12, columns 8-24) averages 3470 over the head half (rows 6-15, columns
// 12-20) 2160; that half trimmed to its dark rows 13-15, all 27 cells
// dark: q = 300 - 200 = 100, area 100 x (0.5 x 0.75 / 12) / 100 = 0.03125,
// luma 200 on the thumbnail, (int)(0.03125 x 200) / (0.03125 x 64) = 3 on
// the tiles' scale.
TEST(CameraAEPerson, ABacklitPersonGivesTheLumaAndAreaOfItsHeadRegion) {
  Thumb const t;
  struct Case {
    char const* what;
    void (*edit)(sCAEPersonRegion&, Thumb&);
    int count;
    int luma;
    float area;
  } const cases[] = {
      {"upright, backlit", [](sCAEPersonRegion&, Thumb&) {}, 1, 3, 0.03125f},
      {"no head found", [](sCAEPersonRegion& p, Thumb&) { p.headPresent = 0; }, 1, 0, 0},
      {"no region", [](sCAEPersonRegion&, Thumb&) {}, 0, 0, 0},
      {"a lit body: not backlit",
       [](sCAEPersonRegion&, Thumb& m) {
         for (int r = 13; r <= 23; ++r)
           for (int c = 8; c <= 24; ++c) m.Set(r, c, 3500);
       },
       1, 0, 0},
      {"a head band darker than the head half (dark beside the head)",
       [](sCAEPersonRegion&, Thumb& m) {
         for (int r = 6; r <= 12; ++r)
           for (int c : {8, 9, 10, 11, 21, 22, 23, 24}) m.Set(r, c, 200);
       },
       1, 0, 0},
      {"boxes that are not numbers",
       [](sCAEPersonRegion& p, Thumb&) {
         float const n = std::numeric_limits<float>::quiet_NaN();
         p.person = p.head = p.rawPerson = {n, n, n, n};
       },
       1, 0, 0},
      {"a record box that is not a number", [](sCAEPersonRegion& p, Thumb&) { p.rawPerson.width = std::numeric_limits<float>::quiet_NaN(); }, 1, 0, 0},
  };
  for (Case const& c : cases) {
    sCAEPersonRegion p = UprightPerson();
    Thumb m = t;
    c.edit(p, m);
    int luma = -1;
    float area = -1;
    estimateBodyAve(m.px.data(), 4, &p, c.count, &luma, &area);
    EXPECT_EQ(luma, c.luma) << c.what;
    EXPECT_FLOAT_EQ(area, c.area) << c.what;
  }
  // No thumbnail: nothing.
  sCAEPersonRegion const p = UprightPerson();
  int luma = -1;
  float area = -1;
  estimateBodyAve(nullptr, 4, &p, 1, &luma, &area);
  EXPECT_EQ(luma, 0);
  EXPECT_EQ(area, 0.0f);
}

// The same person upside down (orientation 2: rows flipped, the head at
// the bottom) meters alike.
TEST(CameraAEPerson, AnUpsideDownPersonMetersLikeAnUprightOne) {
  Thumb t, flipped;
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 32; ++c) flipped.Set(23 - r, c, t.Get(r, c));
  sCAEPersonRegion p = UprightPerson();
  p.orientation = 2;
  p.person = {0.25f, 0.0f, 0.5f, 0.75f};
  p.head = {0.375f, 0.5f, 0.25f, 0.25f};
  int luma = 0;
  float area = 0;
  estimateBodyAve(flipped.px.data(), 4, &p, 1, &luma, &area);
  EXPECT_EQ(luma, 3);
  EXPECT_FLOAT_EQ(area, 0.03125f);
}

// The guard (M scene mean, L subject luma, T key target 184, F face
// target 225). A dark subject (3 in a scene of 100) weighs more: w80 =
// 967, the top weight 515, so 360 becomes min((360 + 2 x 967) / 3, 515) =
// 515. A bright one (1000) weighs more toward its own target: w240 = 936,
// so (360 + 2 x 936) / 3 = 744. A subject at the scene's level keeps its
// weight; a subject luma of 0 gives no division by zero.
TEST(CameraAEPerson, TheGuardHoldsTheSubjectsShareBetweenItsBounds) {
  struct Case {
    int32_t w, M, L, T, F, want;
  } const cases[] = {
      {360, 100, 3, 184, 225, 515},
      {360, 100, 1000, 184, 225, 744},
      {360, 200, 200, 184, 225, 360},
  };
  for (Case const& c : cases) EXPECT_EQ(AEPersonGuard(c.w, c.M, c.L, c.T, c.F), c.want) << c.L;
  int32_t const w = AEPersonGuard(360, 100, 0, 184, 225);
  EXPECT_GE(w, -1024);
  EXPECT_LE(w, 1024);
}

// A region in the window's pixels onto the thumbnail area: the crop in
// front taken off, the statistics' scale (0.5 in 16.16 less a shift of 1:
// a quarter) applied, the area's origin taken off, then fractions of the
// area; past the crop or the area it is held to their edges; an area of
// no size gives nothing.
TEST(CameraAEPerson, ARegionMapsOntoTheThumbnailArea) {
  struct Case {
    char const* what;
    sCAEBodyWindow w;
    int width, height;
    _sWindowtem want;
  } const cases[] = {
      {"inside", {1200, 800, 800, 400, 400, 0, 4000, 3000}, 480, 360, {200.0f / 480, 200.0f / 360, 200.0f / 480, 100.0f / 360}},
      {"past the crop's far side", {3900, 2900, 800, 400, 0, 0, 4000, 3000}, 1000, 750, {0.975f, 0.9666667f, 0.025f, 0.0333333f}},
      {"an area of no size", {0, 0, 100, 100, 0, 0, 4000, 3000}, 0, 360, {0, 0, 0, 0}},
  };
  for (Case const& c : cases) {
    _sWindowtem out{-1, -1, -1, -1};
    MapBodyRectToThunmbnail(0, 0, c.width, c.height, 1, 1, 0x8000, 0x8000, c.w, &out);
    EXPECT_NEAR(out.x, c.want.x, 1e-5) << c.what;
    EXPECT_NEAR(out.y, c.want.y, 1e-5) << c.what;
    EXPECT_NEAR(out.width, c.want.width, 1e-5) << c.what;
    EXPECT_NEAR(out.height, c.want.height, 1e-5) << c.what;
  }
}

}  // namespace
