/*
 * Builds vector paths as a flat list of elements and answers questions about their points. The
 * shape factories only call the same moveTo, lineTo, cubicTo and close that callers use, so a
 * rectangle or ellipse is an ordinary path afterwards. The readers walk the elements and rely on
 * pointCount to know which points of each one are in use.
 */
#include "kelvo/ui/BezierPath.h"

#include <algorithm>

namespace kelvo::ui {
namespace {

// The loops below stop at this count, so unused point slots of an element never affect bounds,
// finiteness or transforms.
int pointCount(BezierPath::Op op) {
  switch (op) {
    case BezierPath::Op::Move:
    case BezierPath::Op::Line:
      return 1;
    case BezierPath::Op::Quad:
      return 2;
    case BezierPath::Op::Cubic:
      return 3;
    case BezierPath::Op::Close:
      return 0;
  }
  return 0;
}

// Control distance of a cubic quarter circle of radius 1.
constexpr double kKappa = 0.5522847498307936;

}  // namespace

BezierPath BezierPath::rect(const Rect& r) {
  BezierPath p;
  p.moveTo({r.minX(), r.minY()});
  p.lineTo({r.maxX(), r.minY()});
  p.lineTo({r.maxX(), r.maxY()});
  p.lineTo({r.minX(), r.maxY()});
  p.close();
  return p;
}

BezierPath BezierPath::roundedRect(const Rect& r, double radius) {
  double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
  // Half the shorter side is the limit, or opposite corners would overlap: a 100 by 40 rectangle
  // asked for radius 30 gets 20.
  double rr = std::clamp(radius, 0.0, std::min(x1 - x0, y1 - y0) / 2);
  if (rr <= 0) return rect(r);
  // Distance from an arc's end to its control point; for radius 20 it is about 11.05.
  double k = rr * kKappa;
  BezierPath p;
  p.moveTo({x0 + rr, y0});
  p.lineTo({x1 - rr, y0});
  p.cubicTo({x1 - rr + k, y0}, {x1, y0 + rr - k}, {x1, y0 + rr});
  p.lineTo({x1, y1 - rr});
  p.cubicTo({x1, y1 - rr + k}, {x1 - rr + k, y1}, {x1 - rr, y1});
  p.lineTo({x0 + rr, y1});
  p.cubicTo({x0 + rr - k, y1}, {x0, y1 - rr + k}, {x0, y1 - rr});
  p.lineTo({x0, y0 + rr});
  p.cubicTo({x0, y0 + rr - k}, {x0 + rr - k, y0}, {x0 + rr, y0});
  p.close();
  return p;
}

BezierPath BezierPath::ellipse(const Rect& r) {
  double cx = r.midX(), cy = r.midY(), rx = (r.maxX() - r.minX()) / 2, ry = (r.maxY() - r.minY()) / 2;
  double kx = rx * kKappa, ky = ry * kKappa;
  BezierPath p;
  p.moveTo({cx + rx, cy});
  p.cubicTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  p.cubicTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  p.cubicTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  p.cubicTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  p.close();
  return p;
}

void BezierPath::moveTo(Point p) { elements_.push_back({Op::Move, {p}}); }
void BezierPath::lineTo(Point p) { elements_.push_back({Op::Line, {p}}); }
void BezierPath::quadTo(Point c, Point e) { elements_.push_back({Op::Quad, {c, e}}); }
void BezierPath::cubicTo(Point c1, Point c2, Point e) { elements_.push_back({Op::Cubic, {c1, c2, e}}); }
void BezierPath::close() { elements_.push_back({Op::Close, {}}); }

// Takes control points as well as end points, so the box can be larger than the curve: a quad from
// (0, 0) through (5, 10) to (10, 0) reports height 10 though it peaks at 5. A path without points
// gives a zero rectangle.
Rect BezierPath::bounds() const {
  bool any = false;
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (const Element& e : elements_) {
    for (int i = 0; i < pointCount(e.op); ++i) {
      const Point& p = e.points[i];
      if (!any) {
        x0 = x1 = p.x;
        y0 = y1 = p.y;
        any = true;
      }
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
  }
  return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

bool BezierPath::allFinite() const {
  for (const Element& e : elements_) {
    for (int i = 0; i < pointCount(e.op); ++i) {
      if (!AllFinite(e.points[i])) return false;
    }
  }
  return true;
}

// Moving the control points is exact for affine transforms; with a perspective divide the curves
// are only approximated.
BezierPath BezierPath::applying(const Transform3D& t) const {
  BezierPath out = *this;
  for (Element& e : out.elements_) {
    for (int i = 0; i < pointCount(e.op); ++i) e.points[i] = t.apply(e.points[i]);
  }
  return out;
}

}  // namespace kelvo::ui
