// Points, sizes, rectangles and 4x4 transforms of the UI toolkit, in points
// (doubles), and the toolkit's tolerant float comparisons.
#pragma once

#include <array>
#include <cmath>
#include <string>

namespace kelvo::ui {

// Tolerance of the toolkit's float comparisons: absorbs rounding noise only.
inline constexpr double kFloatTolerance = 1e-9;

inline bool FloatIsZero(double a) { return std::fabs(a) < kFloatTolerance; }
inline bool FloatEqual(double a, double b) {
  return std::fabs(a - b) <= kFloatTolerance * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point origin;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;

  static Rect make(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }
  double minX() const { return std::fmin(origin.x, origin.x + size.width); }
  double maxX() const { return std::fmax(origin.x, origin.x + size.width); }
  double minY() const { return std::fmin(origin.y, origin.y + size.height); }
  double maxY() const { return std::fmax(origin.y, origin.y + size.height); }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  bool isEmpty() const { return size.width == 0 || size.height == 0; }
  // Min edges inclusive, max edges exclusive.
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
};

bool PointEqual(Point a, Point b);
bool AllFinite(Point p);
bool AllFinite(const Rect& r);

// The toolkit's text forms: "{x, y}" and "{{x, y}, {w, h}}".
std::string PointText(Point p);
std::string RectText(const Rect& r);

// A 4x4 transform of doubles, row-vector convention (a point is the row
// (x, y, z, 1) on the left), entries m11 to m44 in row order.
struct Transform3D {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  friend bool operator==(const Transform3D&, const Transform3D&) = default;

  static Transform3D identity() { return {}; }
  static Transform3D zero();
  static Transform3D translation(double tx, double ty, double tz = 0);
  static Transform3D scale(double sx, double sy, double sz = 1);
  static Transform3D rotationZ(double radians);

  double& at(int row, int column) { return m[(row - 1) * 4 + (column - 1)]; }
  double at(int row, int column) const { return m[(row - 1) * 4 + (column - 1)]; }

  bool isIdentity() const { return *this == Transform3D{}; }
  bool isAllZero() const;
  // This transform, then `next`.
  Transform3D concat(const Transform3D& next) const;
  // None-free: a singular transform inverts to all zeros.
  Transform3D inverted() const;
  Point apply(Point p) const;
  // The bounding box of the four transformed corners.
  Rect apply(const Rect& r) const;
  // The rotation about z, from the transformed x axis.
  double rotationAngleZ() const;
  // The scale of the transformed x and y unit vectors.
  double scaleX() const;
  double scaleY() const;
};

// A rotation rounded to the nearest quarter turn when it lies within the
// tolerance of one: the toolkit's integral-transform rounding.
Transform3D IntegralRotation(double radians);

}  // namespace kelvo::ui
