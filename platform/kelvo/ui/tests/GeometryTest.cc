/*
 * Pins down the order in which transforms combine, rounding in rotations, path bounds, and the
 * text and tolerance helpers.
 */
#include <gtest/gtest.h>

#include "kelvo/ui/BezierPath.h"
#include "kelvo/ui/Geometry.h"

namespace kelvo::ui {
namespace {

TEST(Transform3DTest, ConcatAppliesThisThenNext) {
  Transform3D t = Transform3D::scale(2, 3).concat(Transform3D::translation(10, 20));
  // Scaling first gives (2, 3), then the move gives (12, 23); the other order would give (22, 63).
  EXPECT_EQ(t.apply(Point{1, 1}), (Point{12, 23}));
  EXPECT_TRUE(PointEqual(t.inverted().apply(Point{12, 23}), Point{1, 1}));
  // A scale of 0 has no inverse, and the all-zero matrix stands for that.
  EXPECT_TRUE(Transform3D::scale(0, 1).inverted().isAllZero());
}

TEST(Transform3DTest, RotationAndRectBounds) {
  Transform3D quarter = IntegralRotation(1.5707963267948966);
  EXPECT_EQ(quarter.at(1, 1), 0.0);  // exact after rounding
  EXPECT_EQ(quarter.apply(Point{1, 0}), (Point{0, 1}));
  EXPECT_NEAR(quarter.rotationAngleZ(), 1.5707963267948966, 1e-12);
  Rect r = Transform3D::scale(2, 2).apply(Rect::make(-10, -5, 20, 10));
  EXPECT_EQ(r, Rect::make(-20, -10, 40, 20));
}

TEST(BezierPathTest, BoundsAndFinite) {
  BezierPath p = BezierPath::roundedRect(Rect::make(0, 0, 20, 10), 4);
  EXPECT_EQ(p.bounds(), Rect::make(0, 0, 20, 10));
  EXPECT_TRUE(p.allFinite());
  // One NaN coordinate is enough to make the whole path non-finite.
  p.lineTo({NAN, 0});
  EXPECT_FALSE(p.allFinite());
  EXPECT_TRUE(BezierPath().bounds().isEmpty());
}

TEST(GeometryTest, TextForms) {
  EXPECT_EQ(RectText(Rect::make(1, 2, 3.5, 4)), "{{1, 2}, {3.5, 4}}");
  EXPECT_TRUE(FloatEqual(0.1 + 0.2, 0.3));
  EXPECT_FALSE(FloatEqual(1.0, 1.0001));
}

}  // namespace
}  // namespace kelvo::ui
