#pragma once

// Geometry of the messaging framework's views: the UI toolkit's points,
// sizes and rectangles, and the insets a bubble's outline takes.

#include "kelvo/ui/Geometry.h"

namespace kelvo::messaging {

using ui::Point;
using ui::Rect;
using ui::Size;

struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

}  // namespace kelvo::messaging
