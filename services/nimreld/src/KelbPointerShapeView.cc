/*
 * Shows the pointer in one of two ways: a plain backdrop view whose frame and corner radius are
 * animated, or a second backdrop masked by a morphing view. setPointerShape chooses between them,
 * and a collection of reasons keeps the morphing view alive until the last user is done, when the
 * plain view takes over again. Material changes all pass through updatePointerMaterial.
 * Accessibility settings scale the system pointer and add a stroke and a centre dot, which are
 * siblings of the material container and so need their own alpha, hiding and inversion. Objects
 * must come from make, since build and later calls need shared ownership.
 */
#include "nimreld/KelbPointerShapeView.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

#include "kelvo/foundation/TextForm.h"
#include "kelvo/pointer/PointerFramework.h"
#include "kelvo/ui/Accessibility.h"
#include "kelvo/ui/GroupCompletion.h"
#include "nimreld/KelbPointerClient.h"

namespace nimreld {

using kelvo::pointer::PointerShape;
using kelvo::ui::BezierPath;
using kelvo::ui::Color;
using kelvo::ui::Filter;
using kelvo::ui::Rect;
using kelvo::ui::View;
namespace pointer = kelvo::pointer;

namespace {

// Single-precision epsilon: the tolerance of the accessibility values.
constexpr double kEpsilon = 1.1920928955078125e-07;
constexpr const char* kDoubleInvertFilter = "InvertColorsDoubleInvert";

// The names for 0 to 2 are padded to 12 characters so log entries line up. An unknown value yields
// the unpadded name, which tells it apart from 0.
const char* StyleName(uint64_t style) {
  switch (style) {
    case 0: return "Undefined   ";
    case 1: return "Dark Matrix ";
    case 2: return "Light Matrix";
    default: return "Undefined";
  }
}

std::string MaterialDescription(uint64_t style, double intensity) {
  char text[64];
  // Style 1 at 0.5 gives "(Dark Matrix  @ 0.500000)". A huge intensity is cut off at the buffer's
  // size instead of running past it.
  std::snprintf(text, sizeof text, "(%s @ %f)", StyleName(style), intensity);
  return text;
}

Rect Grow(const Rect& r, double by) {
  // The centre stays where it is: growing (0, 0) sized 20 x 20 by 1 gives (-1, -1) sized 22 x 22.
  return Rect::make(r.origin.x - by, r.origin.y - by, r.size.width + 2 * by, r.size.height + 2 * by);
}

Rect Union(const Rect& a, const Rect& b) {
  double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
  return Rect::make(x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0);
}

// updatePointerMaterial finds this filter by its name and replaces the identity matrix, so a
// backdrop without it would keep its colours unchanged.
Filter ColorMatrixFilter() { return Filter{"colorMatrix", "colorMatrix", 0, true, kelvo::ui::IdentityColorMatrix()}; }

}  // namespace

std::shared_ptr<KelbPointerShapeView> KelbPointerShapeView::make(const Rect& frame) {
  // build calls shared_from_this, which needs an owning shared_ptr, so it cannot run in the
  // constructor.
  std::shared_ptr<KelbPointerShapeView> view(new KelbPointerShapeView());
  view->build(frame);
  return view;
}

void KelbPointerShapeView::build(const Rect& frame) {
  setFrame(frame);
  blurRadius_ = 0;
  settings_ = KelbPointerDomain::rootSettings();
  // The callbacks below hold the view weakly, so being registered does not keep it alive.
  std::weak_ptr<KelbPointerShapeView> weak = std::static_pointer_cast<KelbPointerShapeView>(shared_from_this());
  settingsObservation_ = settings_->addKeyPathObserver("", [weak](const std::string&) {
    if (auto self = weak.lock()) self->updatePointerMaterial();
  });
  pointerMaterialContainerView_ = std::make_shared<View>();
  pointerView_ = std::make_shared<KelbPointerShapeBackdropView>();
  pointerView_->setFrame(frame);
  pointerMaterialContainerView_->addSubview(pointerView_);
  addSubview(pointerMaterialContainerView_);
  layer()->setFilters({Filter{"gaussianBlur", "gaussianBlur", 0, true, kelvo::ui::IdentityColorMatrix()}});
  pointerView_->layer()->setFilters({ColorMatrixFilter()});
  cornerCurveAnimatableProperty_ = kelvo::ui::FloatAnimatableProperty::make();
  kelvo::ui::AddTransformer({cornerCurveAnimatableProperty_}, nullptr, [weak] {
    if (auto self = weak.lock()) self->updatePointerViewCornerCurve();
  });
  // Has to follow the creation of the container and the filter above, because it writes to both.
  updatePointerMaterial();

  auto& center = kelvo::NotificationCenter::defaultCenter();
  darkInterfaceStyle_ = kelvo::ui::AccessibilitySettings::shared().darkInterfaceStyle;
  interfaceStyleObservation_ =
      center.addObserver(kelvo::ui::kInterfaceStyleDidChangeNotification, [weak](const kelvo::Notification&) {
        if (auto self = weak.lock()) {
          // The old value is kept for the comparison in traitCollectionDidChange, so a
          // notification that changes nothing causes no update.
          const bool previous = self->darkInterfaceStyle_;
          self->darkInterfaceStyle_ = kelvo::ui::AccessibilitySettings::shared().darkInterfaceStyle;
          self->traitCollectionDidChange(previous);
        }
      });
  invertColorsObservation_ = center.addObserver(kelvo::ui::kAccessibilityInvertColorsStatusDidChangeNotification,
                                                [weak](const kelvo::Notification&) {
                                                  if (auto self = weak.lock()) self->axUpdateInvertColorsFilters();
                                                });
  auto& ax = kelvo::ui::AccessibilitySettings::shared();
  zoomRegistrationIdentifier_ = ax.addZoomAttributesHandler([weak] {
    if (auto self = weak.lock()) self->handleZoomAttributesDidChange();
  });
  // Registered under this pointer, which the destructor uses to remove it. The callback only
  // stores the flag; it takes effect the next time the zoom factor is computed.
  ax.addZoomLensModeCallback(this, [weak] {
    if (auto self = weak.lock())
      self->inDockedZoomMode_ =
          kelvo::ui::AccessibilitySettings::shared().zoomPreferredLensMode == kelvo::ui::kZoomLensModeWindowAnchored;
  });
  inDockedZoomMode_ = ax.zoomPreferredLensMode == kelvo::ui::kZoomLensModeWindowAnchored;
  auto preferences = [weak](const kelvo::Notification&) {
    if (auto self = weak.lock()) self->handleAccessibilityPointerPreferencesDidChange();
  };
  // All five changes share one handler, since each can alter the expected size or the look of the
  // outline. A further entry needs both literal counts raised and room in
  // pointerPreferenceObservations_.
  const char* const changes[5] = {kelvo::ui::kAccessibilityPointerIncreasedContrastDidChangeNotification,
                                  kelvo::ui::kAccessibilityPointerSizeDidChangeNotification,
                                  kelvo::ui::kAccessibilityPointerStrokeColorDidChangeNotification,
                                  kelvo::ui::kAccessibilityPointerScalesWithZoomLevelDidChangeNotification,
                                  kelvo::ui::kAccessibilityZoomEnabledDidChangeNotification};
  for (int i = 0; i < 5; ++i) pointerPreferenceObservations_[i] = center.addObserver(changes[i], preferences);
}

// Relies on build having run, because the corner curve property is used without a check.
KelbPointerShapeView::~KelbPointerShapeView() {
  auto& ax = kelvo::ui::AccessibilitySettings::shared();
  ax.removeZoomAttributesHandler(zoomRegistrationIdentifier_);
  ax.removeZoomLensModeCallbacks(this);
  cornerCurveAnimatableProperty_->invalidate();
}

// Material.

kelvo::ui::ColorMatrix KelbPointerShapeView::currentColorMatrix() const {
  // A replacement colour wins over the style. The indices 0, 6, 12 and 18 are the diagonal of a
  // matrix with rows of five, so each channel is only multiplied by the colour's component: with
  // c.r at 0.5, red comes out at half its input.
  if (replacementColor_) {
    const Color& c = *replacementColor_;
    kelvo::ui::ColorMatrix m{};
    m[0] = float(c.r);
    m[6] = float(c.g);
    m[12] = float(c.b);
    m[18] = float(c.a);
    return m;
  }
  // Style 0 means automatic and picks the luminance opposite to the interface: light on a dark
  // one, dark on a light one. Any other style is passed on as the luminance itself.
  uint64_t luminance = materialStyle_ != 0 ? materialStyle_
                       : kelvo::ui::AccessibilitySettings::shared().darkInterfaceStyle
                           ? pointer::kPointerMaterialLuminanceLight
                           : pointer::kPointerMaterialLuminanceDark;
  return pointer::PointerVibrantColorMatrix(luminance);
}

void KelbPointerShapeView::updatePointerMaterial() {
  kelvo::ui::ColorMatrix matrix = currentColorMatrix();
  // The morphing backdrop exists only while a morphing view does. Both get the same matrix, so
  // switching between them does not change the colour.
  for (const auto& backdrop : {pointerView_, shapeMorphingBackdropView_}) {
    if (!backdrop) continue;
    if (Filter* f = backdrop->layer()->filterNamed("colorMatrix")) f->colorMatrix = matrix;
  }
  pointerMaterialContainerView_->setAlpha(intensity_);
  // The dot and the stroke do not fade with the material, they are either on or off. At an
  // intensity of 0.3 the container is at 0.3, the dot at 0.5 and the stroke at 1.
  if (axCenterDot_) axCenterDot_->setAlpha(intensity_ > 0 ? 0.5 : 0);
  if (axColorStroke_) axColorStroke_->setAlpha(intensity_ > 0 ? 1 : 0);
  axUpdateInvertColorsFilters();
}

void KelbPointerShapeView::traitCollectionDidChange(bool previousDarkInterfaceStyle) {
  if (darkInterfaceStyle_ != previousDarkInterfaceStyle) updatePointerMaterial();
}

void KelbPointerShapeView::setMaterialStyle(uint64_t style) {
  // Logged before the equality test, so requests that change nothing show up in the log too.
  pointer::PointerLogMaterial().debug("Changed material Style: %@", MaterialDescription(style, intensity_));
  if (style == materialStyle_) return;
  materialStyle_ = style;
  updatePointerMaterial();
}

void KelbPointerShapeView::setIntensity(double intensity) {
  pointer::PointerLogMaterial().debug("Changed material Alpha: %@", MaterialDescription(materialStyle_, intensity));
  // Compares with the last applied value, which stays stored when a request is skipped. Several
  // tiny steps therefore take effect once their sum exceeds the tolerance.
  if (kelvo::ui::FloatEqual(intensity, intensity_)) return;
  intensity_ = intensity;
  updatePointerMaterial();
}

double KelbPointerShapeView::presentationIntensity() const {
  // During a fade this is the opacity on screen, which can differ from intensity_, the value being
  // animated to.
  return pointerMaterialContainerView_->layer()->presentationOpacity();
}

void KelbPointerShapeView::setShapeMaterialReplacementColor(std::optional<Color> color) {
  // An empty value is a real setting as well: it returns the material to the matrix chosen by
  // style.
  if (color == replacementColor_) return;
  replacementColor_ = color;
  updatePointerMaterial();
}

void KelbPointerShapeView::setBlurRadius(double radius) {
  if (kelvo::ui::FloatEqual(radius, blurRadius_)) return;
  blurRadius_ = radius;
  layer()->setValue("filters.gaussianBlur.inputRadius", {radius});
}

// Shapes.

Rect KelbPointerShapeView::expectedShapeBoundsForPointerShape(const PointerShape& shape) const {
  // The system pointer ignores shape.bounds and is a square centred on the origin. A size of 20
  // with a multiplier of 1.5 and a zoom factor of 0.5 gives a side of 15, so the frame is (-7.5,
  // -7.5) sized 15 x 15.
  if (shape.shapeType == pointer::kPointerShapeTypeSystemPointer) {
    double side = settings_->systemPointerSize() * kelvo::ui::AccessibilitySettings::shared().pointerSizeMultiplier *
                  axPointerZoomScaleFactor();
    return Rect::make(-side / 2, -side / 2, side, side);
  }
  return shape.bounds;
}

double KelbPointerShapeView::cornerRadiusForPointerShape(const PointerShape& shape) const {
  switch (shape.shapeType) {
    case pointer::kPointerShapeTypeSystemPointer:
      // Half the side turns the square into a circle, and it follows the accessibility scaling
      // because it is taken from the scaled bounds.
      return expectedShapeBoundsForPointerShape(shape).size.width / 2;
    case pointer::kPointerShapeTypeCircle:
      // Uses the longer side: bounds of 30 x 20 give a radius of 15.
      return std::max(shape.bounds.size.width, shape.bounds.size.height) / 2;
    default:
      return shape.cornerRadius;
  }
}

std::string KelbPointerShapeView::cornerCurveForPointerShape(const PointerShape& shape) {
  return shape.shapeType == pointer::kPointerShapeTypeRoundedRect ? shape.cornerCurve : "circular";
}

// Runs on every presentation frame of a shape change: a continuous curve
// reaches further along the edges than its radius, so it is kept only while
// that reach fits in half the shorter side of what is on screen.
void KelbPointerShapeView::updatePointerViewCornerCurve() {
  static const double expansion = kelvo::ui::ContinuousCornerCurveExpansionFactor();
  const std::string wanted = pointerShape_ ? cornerCurveForPointerShape(*pointerShape_) : "circular";
  std::string curve = "circular";
  // The previous shape counts as well, so a continuous outline does not switch to circular in the
  // first frame of a change. If the factor were 1.5, a radius of 10 on a 40-point side would reach
  // 15, which is under 20, and stay continuous; a radius of 14 would reach 21 and become circular.
  if (wanted != "circular" || previousPointerShapeCornerCurve_ != "circular") {
    const auto& l = pointerView_->layer();
    const Rect b = l->presentationBounds();
    if (l->presentationCornerRadius() * expansion < std::min(b.size.width, b.size.height) / 2) curve = "continuous";
  }
  // As this runs for each frame, the layer is only written when the curve really changes.
  if (pointerView_->layer()->cornerCurve() != curve) pointerView_->layer()->setCornerCurve(curve);
}

void KelbPointerShapeView::setPointerShape(const PointerShape& shape, bool animated, TransitionCompletion completion) {
  // An equal shape can still need new geometry, because its size and stroke also depend on
  // accessibility settings. axVisualSettingsDidChange_ records that and lets the same shape
  // through once.
  if (!axVisualSettingsDidChange_ && pointerShape_ && *pointerShape_ == shape) {
    if (completion) completion(true, false);
    return;
  }
  // Must be read before pointerShape_ is replaced on the next line.
  previousPointerShapeCornerCurve_ = pointerShape_ ? cornerCurveForPointerShape(*pointerShape_) : "circular";
  pointerShape_ = shape;
  axVisualSettingsDidChange_ = false;
  // Each branch takes its sub-completion from the group before sealing it.
  auto group = kelvo::ui::GroupCompletion::make(std::move(completion));
  if (shape.shapeType == pointer::kPointerShapeTypeCustomPath) {
    // This reason stays in place after the animation ends, as the plain view cannot draw a custom
    // path. It is dropped at the end of the next change to another kind of shape.
    beginRequiringShapeMorphingViewForReason("CustomShape");
    BezierPath path = shape.path.value_or(BezierPath());
    path.setUsesEvenOddFillRule(shape.usesEvenOddFillRule());
    setShapeMorphingViewPath(path, animated, group->subCompletion("shapeMorphing"));
    group->seal();
    return;
  }
  Rect bounds = expectedShapeBoundsForPointerShape(shape);
  double radius = cornerRadiusForPointerShape(shape);
  if (!shapeMorphingView_) {
    std::weak_ptr<KelbPointerShapeView> weak = std::static_pointer_cast<KelbPointerShapeView>(shared_from_this());
    auto change = [this, bounds, radius, shape] {
      pointerView_->setFrame(bounds);
      pointerView_->layer()->setCornerRadius(radius);
      // The value itself means nothing. Flipping it between 0 and 1 gives the property something
      // to animate along with the frame, and so the corner curve is chosen anew on its
      // presentation frames.
      cornerCurveAnimatableProperty_->setValue(1 - cornerCurveAnimatableProperty_->value());
      applyAXPointerStyleForPointerShape(shape);
    };
    if (!animated) {
      kelvo::ui::PerformWithoutAnimation(change);
      // Without an animation no presentation frame follows: choose the
      // curve for the outline now on screen.
      updatePointerViewCornerCurve();
    } else {
      // A count and not a flag, because a second change can start before the first has ended. It
      // tells currentPointerViewBezierPath whether to read the on-screen geometry.
      ++pointerViewAnimationCount_;
      auto sub = group->subCompletion("pointerViewAnimations");
      const auto& spring = *settings_->standardShapeAnimationSettings;
      kelvo::ui::Animate({spring.dampingRatio(), spring.response()}, change, [weak, sub](bool f, bool r) {
        if (auto self = weak.lock()) --self->pointerViewAnimationCount_;
        sub(f, r);
      });
    }
  } else {
    // The morphing view is still in use, so even a plain shape is reached as a path. The pointer
    // view is brought up to date when the morphing view goes away.
    setShapeMorphingViewPath(BezierPath::roundedRect(bounds, radius), animated, group->subCompletion("shapeMorphing"));
  }
  // Must come after the call above. The reasons then go from CustomShape, to CustomShape plus the
  // animation's own, to the animation's own, and the morphing view lasts until the morph ends.
  // Dropped first, the last reason would vanish and the view would be torn down before it could
  // animate.
  endRequiringShapeMorphingViewForReason("CustomShape");
  group->seal();
}

Rect KelbPointerShapeView::shapeMorphingBackdropFrameForShape(const PointerShape& shape) const {
  return Grow(expectedShapeBoundsForPointerShape(shape), 1);
}

BezierPath KelbPointerShapeView::currentPointerViewBezierPath() const {
  const auto& l = pointerView_->layer();
  // With an animation running, the outline is taken from the presentation values, so a morph
  // starts from what is visible and not from the end of the interrupted change.
  bool onScreen = pointerViewAnimationCount_ != 0;
  Rect b = onScreen ? l->presentationBounds() : l->bounds();
  kelvo::ui::Point p = onScreen ? l->presentationPosition() : l->position();
  // Derives the frame from the position as the centre, so it depends on pointerView_'s anchor
  // point being in the middle.
  Rect frame = Rect::make(p.x - b.size.width / 2, p.y - b.size.height / 2, b.size.width, b.size.height);
  return BezierPath::roundedRect(frame, onScreen ? l->presentationCornerRadius() : l->cornerRadius());
}

void KelbPointerShapeView::beginRequiringShapeMorphingViewForReason(const std::string& reason) {
  assert(!reason.empty());
  if (!shapeMorphingViewRequiringReasons_) shapeMorphingViewRequiringReasons_.emplace();
  // Adding a reason that is already there needs no second end: erasing by key clears it in one
  // call.
  shapeMorphingViewRequiringReasons_->insert(reason);
  Rect backdropFrame = pointerShape_ ? shapeMorphingBackdropFrameForShape(*pointerShape_) : Rect();
  if (shapeMorphingView_) {
    // The backdrop has to cover the old outline as well as the new one, or the mask would reveal
    // areas with no material. Including its present frame means it only grows while the morphing
    // view lives.
    shapeMorphingBackdropView_->setFrame(
        Union(Union(backdropFrame, pointerView_->frame()), shapeMorphingBackdropView_->frame()));
    return;
  }
  shapeMorphingView_ = KelbPointerShapeMorphingView::make();
  // Seeds the morphing view with the current outline, without animation, so that the first
  // animated path has something to start from.
  shapeMorphingView_->setPath(currentPointerViewBezierPath(), false, nullptr);
  shapeMorphingBackdropContainer_ = std::make_shared<View>();
  shapeMorphingBackdropView_ = std::make_shared<KelbPointerShapeBackdropView>();
  shapeMorphingBackdropView_->setFrame(backdropFrame);
  shapeMorphingBackdropView_->layer()->setFilters({ColorMatrixFilter()});
  // The morphing view is never added as a subview; its layer serves as the mask that cuts the
  // material to the outline.
  shapeMorphingBackdropContainer_->layer()->setMask(shapeMorphingView_->layer());
  shapeMorphingBackdropContainer_->addSubview(shapeMorphingBackdropView_);
  pointerMaterialContainerView_->addSubview(shapeMorphingBackdropContainer_);
  // The new backdrop still has the identity matrix, so this has to follow its creation.
  updatePointerMaterial();
  pointerView_->setHidden(true);
  if (axCenterDot_) axCenterDot_->setHidden(true);
  if (axColorStroke_) axColorStroke_->setHidden(true);
}

void KelbPointerShapeView::endRequiringShapeMorphingViewForReason(const std::string& reason) {
  assert(!reason.empty());
  if (!shapeMorphingViewRequiringReasons_) return;
  shapeMorphingViewRequiringReasons_->erase(reason);
  // Another animation or a custom shape may still need the view, so only the last reason to go
  // triggers the teardown.
  if (!shapeMorphingViewRequiringReasons_->empty() || !shapeMorphingView_) return;
  if (pointerShape_) {
    // The pointer view was left alone while hidden. It takes the current shape's frame and radius
    // before it is shown, without animation, so the swap does not appear as a movement.
    kelvo::ui::PerformWithoutAnimation([&] {
      pointerView_->setFrame(expectedShapeBoundsForPointerShape(*pointerShape_));
      pointerView_->layer()->setCornerRadius(cornerRadiusForPointerShape(*pointerShape_));
    });
  }
  pointerView_->setHidden(false);
  if (axCenterDot_) axCenterDot_->setHidden(false);
  if (axColorStroke_) axColorStroke_->setHidden(false);
  shapeMorphingBackdropView_->removeFromSuperview();
  // This can run inside the completion of the morphing view's own setPath and may drop the last
  // reference to it. For that reason setPath returns straight after calling the completion and
  // touches no member.
  shapeMorphingView_ = nullptr;
  shapeMorphingBackdropView_ = nullptr;
  shapeMorphingBackdropContainer_->removeFromSuperview();
  shapeMorphingBackdropContainer_ = nullptr;
}

void KelbPointerShapeView::setShapeMorphingViewPath(const BezierPath& path, bool animated,
                                                    TransitionCompletion completion) {
  // A unique reason for each call lets overlapping animations end in any order without one
  // releasing the view for another.
  std::string reason = "Animations-" + kelvo::formatUuid(MakeUniqueIdentifier());
  // Guarantees that shapeMorphingView_ exists for the rest of the method.
  beginRequiringShapeMorphingViewForReason(reason);
  if (pointerShape_) applyAXPointerStyleForPointerShape(*pointerShape_);
  std::weak_ptr<KelbPointerShapeView> weak = std::static_pointer_cast<KelbPointerShapeView>(shared_from_this());
  // The reason is ended even if the morph was superseded, otherwise it would hold the morphing
  // view for good.
  shapeMorphingView_->setPath(path, animated, [weak, reason, completion](bool finished) {
    if (auto self = weak.lock()) self->endRequiringShapeMorphingViewForReason(reason);
    if (completion) completion(finished, !finished);
  });
}

// Accessibility.

double KelbPointerShapeView::axPointerZoomScaleFactor() const {
  const auto& ax = kelvo::ui::AccessibilitySettings::shared();
  // Cancels the magnification: at a zoom level of 2 the factor is 0.5, so the pointer keeps its
  // size on screen. The lower bound on the level also prevents a division by zero.
  if (ax.zoomEnabled && !ax.pointerScalesWithZoomLevel && !ax.zoomInStandby && ax.zoomLevel > kEpsilon &&
      !inDockedZoomMode_) {
    return 1 / ax.zoomLevel;
  }
  return 1;
}

bool KelbPointerShapeView::shouldShowAxColorStrokeForPointerShape(const PointerShape& shape,
                                                                  std::optional<Color>* color) const {
  // On a false result the colour is left untouched, and applyAXPointerStyleForPointerShape relies
  // on that to fall back to white for the dot.
  if (shape.shapeType < 1 || shape.shapeType > 3) return false;
  const auto& stroke = kelvo::ui::AccessibilitySettings::shared().pointerStrokeColor;
  if (!stroke) return false;
  if (color) *color = stroke;
  return true;
}

double KelbPointerShapeView::axColorStrokeWidthForPointerShape(const PointerShape& shape) const {
  double width = kelvo::ui::AccessibilitySettings::shared().pointerStrokeWidth;
  // Only the system pointer's bounds are scaled by the zoom factor, so only its stroke is scaled
  // with them.
  return shape.shapeType == pointer::kPointerShapeTypeSystemPointer ? width * axPointerZoomScaleFactor() : width;
}

bool KelbPointerShapeView::shouldShowAxCenterPointForPointerShape(const PointerShape& shape) const {
  return kelvo::ui::AccessibilitySettings::shared().pointerShowsCenterPoint &&
         (shape.shapeType == pointer::kPointerShapeTypeSystemPointer ||
          shape.shapeType == pointer::kPointerShapeTypeCircle);
}

Rect KelbPointerShapeView::colorStrokeShapeBoundsForPointerShape(const PointerShape& shape) const {
  return Grow(expectedShapeBoundsForPointerShape(shape), axColorStrokeWidthForPointerShape(shape));
}

void KelbPointerShapeView::applyAXPointerStyleForPointerShape(const PointerShape& shape) {
  std::optional<Color> color;
  if (shouldShowAxColorStrokeForPointerShape(shape, &color)) {
    Rect bounds = colorStrokeShapeBoundsForPointerShape(shape);
    double width = axColorStrokeWidthForPointerShape(shape);
    if (!axColorStroke_) {
      axColorStroke_ = std::make_shared<View>();
      axColorStroke_->setFrame(bounds);
      // A view created during a morph starts hidden, like the others; ending the last reason shows
      // it.
      axColorStroke_->setHidden(shapeMorphingView_ != nullptr);
      addSubview(axColorStroke_);
    }
    axColorStroke_->setFrame(bounds);
    // Keeps the ring concentric with the shape. A circle of 20 with a stroke of 2 has a 24-point
    // frame and a radius of 2 + 10 = 12, again half the side.
    axColorStroke_->layer()->setCornerRadius(width + cornerRadiusForPointerShape(shape));
    axColorStroke_->layer()->setBorderColor(color);
    axColorStroke_->layer()->setBorderWidth(width);
    axColorStroke_->setAlpha(intensity_ > 0 ? 1 : 0);
  } else if (axColorStroke_) {
    axColorStroke_->removeFromSuperview();
    axColorStroke_ = nullptr;
  }
  if (shouldShowAxCenterPointForPointerShape(shape)) {
    double size = settings_->axLargeSystemPointerCenterDotSize() * axPointerZoomScaleFactor();
    if (!axCenterDot_) {
      axCenterDot_ = std::make_shared<View>();
      axCenterDot_->setFrame(Rect::make(0, 0, size, size));
      axCenterDotShapeLayer_ = kelvo::ui::Layer::make(kelvo::ui::Layer::Kind::Shape);
      // With the anchor in the corner, the layer's path from (0, 0) to (size, size) lies exactly
      // over the dot's view without its position being set.
      axCenterDotShapeLayer_->setAnchorPoint({0, 0});
      axCenterDot_->layer()->addSublayer(axCenterDotShapeLayer_);
      axCenterDot_->setHidden(shapeMorphingView_ != nullptr);
      addSubview(axCenterDot_);
    }
    Rect expected = expectedShapeBoundsForPointerShape(shape);
    axCenterDot_->setFrame(Rect::make(expected.midX() - size / 2, expected.midY() - size / 2, size, size));
    axCenterDot_->layer()->setCornerRadius(size / 2);
    axCenterDotShapeLayer_->setFillColor(color.value_or(Color::white()));
    axCenterDotShapeLayer_->setPath(BezierPath::roundedRect(Rect::make(0, 0, size, size), size / 2));
    // The same rule as in updatePointerMaterial, repeated because the dot may just have been
    // created; the two have to agree.
    axCenterDot_->setAlpha(intensity_ > 0 ? 0.5 : 0);
  } else if (axCenterDot_) {
    axCenterDotShapeLayer_->removeFromSuperlayer();
    axCenterDot_->removeFromSuperview();
    axCenterDot_ = nullptr;
    axCenterDotShapeLayer_ = nullptr;
  }
  // A newly made stroke or dot has no inversion filter yet, so the current setting is applied
  // here.
  axUpdateInvertColorsFilters();
}

void KelbPointerShapeView::handleAccessibilityPointerPreferencesDidChange() {
  // Set even when the pointer is invisible, so the next setPointerShape recomputes the geometry
  // although the shape is the same.
  axVisualSettingsDidChange_ = true;
  if (pointerMaterialContainerView_->alpha() <= kEpsilon) return;
  updatePointerMaterial();
  // Nothing is resized here; the delegate is only told that the expected size may differ.
  if (auto delegate = delegate_.lock()) delegate->pointerShapeViewExpectedSizeParametersDidChange(*this);
}

void KelbPointerShapeView::handleZoomAttributesDidChange() {
  const double factor = axPointerZoomScaleFactor();
  // Despite its name, lastZoomLevel_ holds the last factor. Going from level 2 to 4 changes it
  // from 0.5 to 0.25, whereas in docked mode it stays at 1 and nothing happens.
  if (std::fabs(factor - lastZoomLevel_) <= kEpsilon) return;
  lastZoomLevel_ = factor;
  // If the pointer scales with the zoom, the factor is 1 at each level. Turning that setting on
  // sends its own notification, which build already observes.
  if (!kelvo::ui::AccessibilitySettings::shared().pointerScalesWithZoomLevel)
    handleAccessibilityPointerPreferencesDidChange();
}

void KelbPointerShapeView::axUpdateInvertColorsFilters() {
  axUpdateDoubleInvertFilterOnView(axCenterDot_);
  axUpdateDoubleInvertFilterOnView(axColorStroke_);
}

// Inverting the view once more cancels the system's inversion: white becomes black and then white
// again. The filter is looked up by name, so repeated calls neither stack it nor disturb other
// filters, and the layer is written only when the list changes.
void KelbPointerShapeView::axUpdateDoubleInvertFilterOnView(const std::shared_ptr<View>& view) {
  if (!view) return;
  std::vector<Filter> filters = view->layer()->filters();
  auto it = std::find_if(filters.begin(), filters.end(), [](const Filter& f) { return f.name == kDoubleInvertFilter; });
  if (kelvo::ui::AccessibilitySettings::shared().invertColorsEnabled) {
    if (it != filters.end()) return;
    filters.push_back(Filter{"colorInvert", kDoubleInvertFilter, 0, true, kelvo::ui::IdentityColorMatrix()});
  } else {
    if (it == filters.end()) return;
    filters.erase(it);
  }
  view->layer()->setFilters(std::move(filters));
}

}  // namespace nimreld
