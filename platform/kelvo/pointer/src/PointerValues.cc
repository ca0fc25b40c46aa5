/*
 * Builds, describes and checks the framework's plain values: sources, shapes and hover regions.
 * The shape factories store what they are given without judging it, and hasValidNumbers() is the
 * separate step that rejects numbers that can't be used. The rest supplies shared logs and the
 * intensity and colour figures that follow from a material's luminance.
 */
#include <cmath>
#include <cstdio>

#include "kelvo/pointer/PointerFramework.h"
#include "kelvo/pointer/PointerHoverRegion.h"
#include "kelvo/pointer/PointerShape.h"
#include "kelvo/pointer/PointerSources.h"

namespace kelvo::pointer {
namespace {

// The longest text from the two callers, with both ids at their maximum, is 63 characters, so it
// fits the buffer.
std::string ids(const char* kind, uint32_t context, uint64_t layer) {
  char text[96];
  std::snprintf(text, sizeof text, "<%s context=%u layer=%llu>", kind, context,
                static_cast<unsigned long long>(layer));
  return text;
}

// Zero width or height passes; only negative or non-finite values fail.
bool finiteNonNegative(const ui::Rect& r) {
  return ui::AllFinite(r) && r.size.width >= 0 && r.size.height >= 0;
}

}  // namespace

std::string PortalSource::description() const { return ids("PortalSource", renderingContextID, layerRenderID); }
std::string MatchMoveSource::description() const { return ids("MatchMoveSource", renderingContextID, layerRenderID); }

std::string PointerPortalSourceCollection::description() const {
  return "<PointerPortalSourceCollection pointer=" +
         (pointerPortalSource ? pointerPortalSource->description() : "<nil>") +
         " overlay=" + (overlayEffectPortalSource ? overlayEffectPortalSource->description() : "<nil>") +
         " sampling=" + (samplingMatchMoveSource ? samplingMatchMoveSource->description() : "<nil>") + ">";
}

PointerShape PointerShape::systemShape() { return PointerShape{}; }

PointerShape PointerShape::circle(const ui::Rect& bounds) {
  PointerShape shape;
  shape.shapeType = kPointerShapeTypeCircle;
  shape.bounds = bounds;
  // Half the longer side: bounds of 20 x 30 give a radius of 15.
  shape.cornerRadius = std::fmax(bounds.size.width, bounds.size.height) / 2;
  return shape;
}

PointerShape PointerShape::roundedRect(const ui::Rect& bounds, double cornerRadius, std::string cornerCurve) {
  PointerShape shape;
  shape.shapeType = kPointerShapeTypeRoundedRect;
  shape.bounds = bounds;
  shape.cornerRadius = cornerRadius;
  shape.cornerCurve = std::move(cornerCurve);
  return shape;
}

PointerShape PointerShape::customPath(ui::BezierPath path, double cornerRadius) {
  PointerShape shape;
  shape.shapeType = kPointerShapeTypeCustomPath;
  // The bounds have to be read before the path is moved into the shape below.
  shape.bounds = path.bounds();
  shape.cornerRadius = cornerRadius;
  shape.path = std::move(path);
  return shape;
}

// The path is given by its element count, so no path and an empty path both print 0. Text beyond
// the buffer is cut off.
std::string PointerShape::description() const {
  char text[160];
  std::snprintf(text, sizeof text, "<PointerShape type=%lld bounds=%s cornerRadius=%g curve=%s path=%zu>",
                static_cast<long long>(shapeType), ui::RectText(bounds).c_str(), cornerRadius, cornerCurve.c_str(),
                path ? path->elements().size() : size_t{0});
  return text;
}

// Looks at numbers only, after decoding has settled their form. Optional parts that are absent
// pass.
bool MutablePointerHoverRegion::hasValidNumbers() const {
  if (!finiteNonNegative(hitTestBounds) || !finiteNonNegative(contentBounds)) return false;
  if (!std::isfinite(contentHoverInverseScale) || !std::isfinite(pointerVisualIntensity)) return false;
  if (pointerSlipValue && !ui::AllFinite(*pointerSlipValue)) return false;
  if (contentSlipValue && !ui::AllFinite(*contentSlipValue)) return false;
  if (pointerShape) {
    const PointerShape& shape = *pointerShape;
    if (!finiteNonNegative(shape.bounds) || !std::isfinite(shape.cornerRadius) || shape.cornerRadius < 0) {
      return false;
    }
    // The count is tested first, so a path over the limit is refused without a look at its points.
    if (shape.path && (shape.path->elements().size() > kPointerHoverRegionMaximumPathElements ||
                       !shape.path->allFinite())) {
      return false;
    }
    // Only a custom path needs bounds with an area; for other shape types empty bounds are
    // accepted.
    if (shape.shapeType == kPointerShapeTypeCustomPath && shape.bounds.isEmpty()) return false;
  }
  return true;
}

std::string PointerClientInteractionStateName(int64_t state) {
  switch (state) {
    case kPointerClientInteractionStateHidden:
      return "PointerClientInteractionStateHidden";
    case kPointerClientInteractionStateNormal:
      return "PointerClientInteractionStateNormal";
    case kPointerClientInteractionStateTooFast:
      return "PointerClientInteractionStateTooFast";
  }
  // A state without a name keeps its number in the text, so logs still tell unknown states apart.
  return "PointerClientInteractionState(" + std::to_string(state) + ")";
}

double PointerVisualIntensityForLuminance(uint64_t luminance, int64_t usage) {
  // The system pointer is a little stronger over light content, where a grey
  // material loses contrast; client usages keep full intensity.
  if (usage != 1) return 1.0;
  // Reached only for usage 1. A luminance that is neither dark nor light takes the middle value,
  // 0.95, rather than failing.
  switch (luminance) {
    case kPointerMaterialLuminanceDark:
      return 0.9;
    case kPointerMaterialLuminanceLight:
      return 1.0;
    default:
      return 0.95;
  }
}

}  // namespace kelvo::pointer

namespace kelvo::pointer {

// Created on first call, so it can be used while other files' static objects are still being set
// up. The two logs below work the same way and differ in category.
const Log& PointerLogCommon() {
  static const Log log("com.velmor.Nimrel", "common");
  return log;
}

const Log& PointerLogAutohide() {
  static const Log log("com.velmor.Nimrel", "autohide");
  return log;
}

const Log& PointerLogMaterial() {
  static const Log log("com.velmor.Nimrel", "material");
  return log;
}

}  // namespace kelvo::pointer

namespace kelvo::pointer {

ui::ColorMatrix PointerVibrantColorMatrix(uint64_t luminance) {
  // Each colour channel = 0.3 x the backdrop's luma + an offset; alpha kept.
  float offset = luminance == kPointerMaterialLuminanceLight ? 0.1f : 0.55f;
  // The three weights add up to 1, so a white backdrop has luma 1 and gives 0.3 + 0.1 = 0.4 for
  // light material and 0.3 + 0.55 = 0.85 otherwise; black gives the bare offset. Results stay
  // within 0 to 1 for such input.
  const float r = 0.3f * 0.2126f, g = 0.3f * 0.7152f, b = 0.3f * 0.0722f;
  // Four rows of five: the factors for red, green, blue and alpha, then the offset. The colour
  // rows are identical, so the result is a grey.
  return {r, g, b, 0, offset, r, g, b, 0, offset, r, g, b, 0, offset, 0, 0, 0, 1, 0};
}

}  // namespace kelvo::pointer
