// The strobe's light on the tiles: the level at the centre, less toward
// the corners by the fourth power of the cosine off the axis, and in
// proportion to the gains.
#include <gtest/gtest.h>

#include <cmath>

#include "camera_devices/strobe_light.h"

namespace {

TEST(StrobeLight, TheCentreTakesTheLevelTheCornersLessAndTheGainsScaleIt) {
  camdev::StrobeLight const s;
  // The centre tiles lie half a tile off the axis: nearly the level.
  EXPECT_NEAR(s.Luma(7, 7, 100, 1.0), 100.0, 0.5);
  EXPECT_DOUBLE_EQ(s.Luma(7, 7, 100, 1.0), s.Luma(8, 8, 100, 1.0)) << "symmetric about the centre";
  // The corner tile: 15/16 of the way to the corner, tangent 0.7 x 15/16.
  double const t = 0.7 * 15.0 / 16.0, c2 = 1 / (1 + t * t);
  EXPECT_NEAR(s.Luma(0, 0, 100, 1.0), 100 * c2 * c2, 1e-9);
  EXPECT_LT(s.Luma(0, 0, 100, 1.0), s.Luma(0, 7, 100, 1.0));
  EXPECT_DOUBLE_EQ(s.Luma(3, 5, 100, 2.0), 2 * s.Luma(3, 5, 100, 1.0));
  EXPECT_EQ(s.Luma(3, 5, 0, 1.0), 0.0) << "no flash, no light";
}

}  // namespace
