/*
 * Supplies point and rectangle helpers and the 4 by 4 matrix used for layer transforms. Points are
 * row vectors, so translation sits in row 4 and concat applies its left operand first. The
 * all-zero matrix doubles as the answer for a matrix that cannot be inverted, which isAllZero can
 * detect.
 */
#include "kelvo/ui/Geometry.h"

#include <cstdio>

namespace kelvo::ui {
bool PointEqual(Point a, Point b) { return FloatEqual(a.x, b.x) && FloatEqual(a.y, b.y); }
bool AllFinite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool AllFinite(const Rect& r) { return AllFinite(r.origin) && std::isfinite(r.size.width) && std::isfinite(r.size.height); }

std::string PointText(Point p) {
  char text[64];
  std::snprintf(text, sizeof text, "{%g, %g}", p.x, p.y);
  return text;
}

std::string RectText(const Rect& r) {
  char text[128];
  std::snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return text;
}

Transform3D Transform3D::zero() {
  Transform3D t;
  t.m.fill(0);
  return t;
}

Transform3D Transform3D::translation(double tx, double ty, double tz) {
  Transform3D t;
  t.at(4, 1) = tx;
  t.at(4, 2) = ty;
  t.at(4, 3) = tz;
  return t;
}

Transform3D Transform3D::scale(double sx, double sy, double sz) {
  Transform3D t;
  t.at(1, 1) = sx;
  t.at(2, 2) = sy;
  t.at(3, 3) = sz;
  return t;
}

Transform3D Transform3D::rotationZ(double radians) {
  Transform3D t;
  double c = std::cos(radians), s = std::sin(radians);
  t.at(1, 1) = c;
  t.at(1, 2) = s;
  t.at(2, 1) = -s;
  t.at(2, 2) = c;
  return t;
}

bool Transform3D::isAllZero() const {
  for (double v : m) {
    if (v != 0) return false;
  }
  return true;
}

// This transform acts first, then next: scaling by 2 and then translating by 10 takes x = 3 to 16,
// while the opposite order gives 26.
Transform3D Transform3D::concat(const Transform3D& next) const {
  Transform3D out = zero();
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) {
      double sum = 0;
      for (int k = 1; k <= 4; ++k) sum += at(r, k) * next.at(k, c);
      out.at(r, c) = sum;
    }
  }
  return out;
}

Transform3D Transform3D::inverted() const {
  // Gauss-Jordan elimination with partial pivoting.
  std::array<double, 32> a{};
  // Each row of a holds the matrix on the left and the identity on the right; reducing the left
  // half to the identity turns the right half into the inverse.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) a[r * 8 + c] = m[r * 4 + c];
    a[r * 8 + 4 + r] = 1;
  }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    // The largest remaining entry becomes the divisor, which limits rounding error and avoids a
    // zero on the diagonal when a row swap can help.
    for (int r = col + 1; r < 4; ++r) {
      if (std::fabs(a[r * 8 + col]) > std::fabs(a[pivot * 8 + col])) pivot = r;
    }
    // No usable pivot means the matrix is singular, and the caller gets the zero matrix instead of
    // a division by nearly nothing.
    if (FloatIsZero(a[pivot * 8 + col])) return zero();
    for (int c = 0; c < 8; ++c) std::swap(a[col * 8 + c], a[pivot * 8 + c]);
    double p = a[col * 8 + col];
    for (int c = 0; c < 8; ++c) a[col * 8 + c] /= p;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      double f = a[r * 8 + col];
      for (int c = 0; c < 8; ++c) a[r * 8 + c] -= f * a[col * 8 + c];
    }
  }
  Transform3D out;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out.m[r * 4 + c] = a[r * 8 + 4 + c];
  }
  return out;
}

// The point is taken to lie at z = 0, so row 3 plays no part. A w of zero has no finite image, and
// the undivided coordinates are returned.
Point Transform3D::apply(Point p) const {
  double x = p.x * at(1, 1) + p.y * at(2, 1) + at(4, 1);
  double y = p.x * at(1, 2) + p.y * at(2, 2) + at(4, 2);
  double w = p.x * at(1, 4) + p.y * at(2, 4) + at(4, 4);
  if (w != 1 && w != 0) return {x / w, y / w};
  return {x, y};
}

// Gives the upright box around the four moved corners, so a unit square turned by 45 degrees comes
// back about 1.414 wide.
Rect Transform3D::apply(const Rect& r) const {
  Point corners[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                      apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
  double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
  for (const Point& c : corners) {
    x0 = std::fmin(x0, c.x);
    x1 = std::fmax(x1, c.x);
    y0 = std::fmin(y0, c.y);
    y1 = std::fmax(y1, c.y);
  }
  return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

// Row 1 is where the x axis lands: its direction is the angle and its length the x scale. Row 2
// gives the y scale, which is a length and so loses the sign of a flip.
double Transform3D::rotationAngleZ() const { return std::atan2(at(1, 2), at(1, 1)); }
double Transform3D::scaleX() const { return std::hypot(at(1, 1), at(1, 2)); }
double Transform3D::scaleY() const { return std::hypot(at(2, 1), at(2, 2)); }

Transform3D IntegralRotation(double radians) {
  constexpr double kQuarter = 1.5707963267948966;
  double turns = std::round(radians / kQuarter);
  // Only angles close to a whole quarter turn are snapped to exact 0 and 1 entries; cos of a
  // rounded quarter turn would otherwise leave a tiny non-zero residue.
  if (!FloatEqual(radians, turns * kQuarter)) return Transform3D::rotationZ(radians);
  // The extra + 4 handles negative turns: -1 % 4 is -1, which becomes 3, giving cosine 0 and sine
  // -1.
  int quarter = ((static_cast<int>(turns) % 4) + 4) % 4;
  static const double kCos[4] = {1, 0, -1, 0};
  static const double kSin[4] = {0, 1, 0, -1};
  Transform3D t;
  t.at(1, 1) = kCos[quarter];
  t.at(1, 2) = kSin[quarter];
  t.at(2, 1) = -kSin[quarter];
  t.at(2, 2) = kCos[quarter];
  return t;
}

}  // namespace kelvo::ui
