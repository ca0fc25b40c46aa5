// A path of lines and curves with a fill rule, as the toolkit's shape layers
// and the pointer framework's custom shapes carry it.
#pragma once

#include <vector>

#include "kelvo/ui/Geometry.h"

namespace kelvo::ui {

class BezierPath {
 public:
  enum class Op { Move, Line, Quad, Cubic, Close };
  struct Element {
    Op op;
    Point points[3];  // Move/Line: 1, Quad: 2 (control, end), Cubic: 3
    friend bool operator==(const Element&, const Element&) = default;
  };

  static BezierPath rect(const Rect& r);
  // A rectangle with circular corners of `radius` (clamped to half the
  // shorter side).
  static BezierPath roundedRect(const Rect& r, double radius);
  static BezierPath ellipse(const Rect& r);

  void moveTo(Point p);
  void lineTo(Point p);
  void quadTo(Point control, Point end);
  void cubicTo(Point c1, Point c2, Point end);
  void close();

  const std::vector<Element>& elements() const { return elements_; }
  bool isEmpty() const { return elements_.empty(); }
  bool usesEvenOddFillRule() const { return evenOdd_; }
  void setUsesEvenOddFillRule(bool evenOdd) { evenOdd_ = evenOdd; }
  // Bounds of every point of every element, control points included.
  Rect bounds() const;
  bool allFinite() const;
  BezierPath applying(const Transform3D& t) const;

  friend bool operator==(const BezierPath&, const BezierPath&) = default;

 private:
  std::vector<Element> elements_;
  bool evenOdd_ = false;
};

}  // namespace kelvo::ui
