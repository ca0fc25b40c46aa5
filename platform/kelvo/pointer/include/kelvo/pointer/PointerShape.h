// The pointer framework's shape value: the outline the pointer takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/ui/BezierPath.h"

namespace kelvo::pointer {

// Values start at 1, so a zero names no shape.
enum PointerShapeType : int64_t {
  kPointerShapeTypeSystemPointer = 1,
  kPointerShapeTypeCircle = 2,
  kPointerShapeTypeRoundedRect = 3,
  kPointerShapeTypeCustomPath = 4,
};

struct PointerShape {
  // A default-constructed shape is therefore the system pointer, with empty path and zero radius.
  int64_t shapeType = kPointerShapeTypeSystemPointer;
  ui::Rect bounds;
  double cornerRadius = 0;
  std::string cornerCurve = "circular";  // or "continuous"
  std::optional<ui::BezierPath> path;    // custom path shapes only

  static PointerShape systemShape();
  static PointerShape circle(const ui::Rect& bounds);
  static PointerShape roundedRect(const ui::Rect& bounds, double cornerRadius, std::string cornerCurve = "circular");
  static PointerShape customPath(ui::BezierPath path, double cornerRadius = 0);

  // False for shapes without a path, so callers need not check the type first.
  bool usesEvenOddFillRule() const { return path && path->usesEvenOddFillRule(); }
  // Compares member by member: two shapes that differ only in cornerCurve are unequal.
  friend bool operator==(const PointerShape&, const PointerShape&) = default;
  std::string description() const;
};

}  // namespace kelvo::pointer
