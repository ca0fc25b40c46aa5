// A client's description of the region under the pointer: how the pointer
// looks and behaves there, in the coordinate space of one of the client's
// layers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kelvo/pointer/PointerShape.h"
#include "kelvo/pointer/PointerSources.h"
#include "kelvo/ui/Geometry.h"

namespace kelvo::pointer {

// Bits of `pointerRecenteringAxes`.
enum PointerRecenteringAxes : uint64_t {
  kPointerRecenteringAxisHorizontal = 1 << 0,
  kPointerRecenteringAxisVertical = 1 << 1,
};

// The longest custom path a region may carry, in path elements.
inline constexpr size_t kPointerHoverRegionMaximumPathElements = 1024;

struct MutablePointerHoverRegion {
  ui::Rect hitTestBounds;
  ui::Rect contentBounds;
  double contentHoverInverseScale = 1.0;
  std::optional<PointerPortalSourceCollection> pointerPortalSourceCollection;
  std::optional<MatchMoveSource> contentMatchMoveSource;
  bool shouldPointerUnderlayContent = false;
  double pointerVisualIntensity = 0;
  uint64_t preferredPointerMaterialLuminance = 0;
  std::optional<PointerShape> pointerShape;
  std::optional<ui::Point> pointerSlipValue;
  int64_t overlayEffectStyle = 0;
  std::optional<ui::Point> contentSlipValue;
  uint32_t coordinateSpaceSourceContextID = 0;
  uint64_t coordinateSpaceSourceLayerRenderID = 0;
  uint64_t pointerRecenteringAxes = 0;

  // Every number is finite, no size is negative, a custom path is at most
  // `kPointerHoverRegionMaximumPathElements` long, and a custom-path shape
  // has bounds of non-zero width and height.
  bool hasValidNumbers() const;
};

// Regions are shared as immutable objects; "the same region" means the same
// object.
using PointerHoverRegion = MutablePointerHoverRegion;
using PointerHoverRegionRef = std::shared_ptr<const PointerHoverRegion>;

}  // namespace kelvo::pointer
