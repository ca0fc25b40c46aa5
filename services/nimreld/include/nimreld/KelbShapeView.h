// A view backed by a shape layer: it draws its path filled with the layer's
// fill colour (opaque black for a new layer), with the path's fill rule.
#pragma once

#include <optional>

#include "kelvo/ui/View.h"

namespace nimreld {

class KelbShapeView : public kelvo::ui::View {
 public:
  KelbShapeView() : View(kelvo::ui::Layer::Kind::Shape) {}

  const kelvo::ui::LayerRef& shapeLayer() const { return layer(); }
  std::optional<kelvo::ui::Color> fillColor() const { return layer()->fillColor(); }
  // None when the layer has no path; the even-odd flag follows the fill rule.
  std::optional<kelvo::ui::BezierPath> path() const { return layer()->path(); }
  void setPath(std::optional<kelvo::ui::BezierPath> path) { layer()->setPath(std::move(path)); }
};

}  // namespace nimreld
