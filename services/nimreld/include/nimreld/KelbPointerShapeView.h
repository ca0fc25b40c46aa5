// Draws one pointer: a patch of material (the content behind the pointer,
// tinted by a colour matrix, at an intensity, blurred by the renderer's
// radius) in the outline of the current pointer shape. Rectangular and
// circular outlines spring directly on a backdrop; custom outlines, and any
// change while one is still morphing, go through the shape morphing view,
// which masks a second backdrop. It also carries the accessibility stroke
// ring and centre dot, zoom compensation and the invert-colours filters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "kelvo/foundation/Notification.h"
#include "kelvo/pointer/PointerShape.h"
#include "kelvo/ui/Animation.h"
#include "kelvo/settings/SettingsObject.h"
#include "kelvo/ui/View.h"
#include "nimreld/KelbPointerSettings.h"
#include "nimreld/KelbPointerShapeMorphingView.h"
#include "nimreld/KelbPointerStateUpdateHandlerCollection.h"

namespace nimreld {

class KelbPointerShapeView;

class KelbPointerShapeViewDelegate {
 public:
  virtual ~KelbPointerShapeViewDelegate() = default;
  virtual void pointerShapeViewExpectedSizeParametersDidChange(KelbPointerShapeView& view) = 0;
};

// A view backed by a backdrop layer with in-place filtering.
class KelbPointerShapeBackdropView : public kelvo::ui::View {
 public:
  KelbPointerShapeBackdropView() : View(kelvo::ui::Layer::Kind::Backdrop) {}
  const kelvo::ui::LayerRef& backdropLayer() const { return layer(); }
};

class KelbPointerShapeView : public kelvo::ui::View {
 public:
  static std::shared_ptr<KelbPointerShapeView> make(const kelvo::ui::Rect& frame = {});
  ~KelbPointerShapeView() override;

  void setDelegate(std::weak_ptr<KelbPointerShapeViewDelegate> delegate) { delegate_ = std::move(delegate); }

  const std::optional<kelvo::pointer::PointerShape>& pointerShape() const { return pointerShape_; }
  void setPointerShape(const kelvo::pointer::PointerShape& shape) { setPointerShape(shape, false, nullptr); }
  void setPointerShape(const kelvo::pointer::PointerShape& shape, bool animated, TransitionCompletion completion);
  kelvo::ui::Rect expectedShapeBoundsForPointerShape(const kelvo::pointer::PointerShape& shape) const;

  uint64_t materialStyle() const { return materialStyle_; }
  void setMaterialStyle(uint64_t style);
  double intensity() const { return intensity_; }
  void setIntensity(double intensity);
  double presentationIntensity() const;
  const std::optional<kelvo::ui::Color>& shapeMaterialReplacementColor() const { return replacementColor_; }
  void setShapeMaterialReplacementColor(std::optional<kelvo::ui::Color> color);
  double blurRadius() const { return blurRadius_; }
  void setBlurRadius(double radius);

  // For tests and tools.
  const std::shared_ptr<KelbPointerShapeBackdropView>& pointerView() const { return pointerView_; }
  const std::shared_ptr<View>& materialContainerView() const { return pointerMaterialContainerView_; }
  const std::shared_ptr<KelbPointerShapeMorphingView>& shapeMorphingView() const { return shapeMorphingView_; }
  const std::shared_ptr<KelbPointerShapeBackdropView>& shapeMorphingBackdropView() const {
    return shapeMorphingBackdropView_;
  }
  const std::shared_ptr<View>& axColorStroke() const { return axColorStroke_; }
  const std::shared_ptr<View>& axCenterDot() const { return axCenterDot_; }
  const kelvo::ui::LayerRef& axCenterDotShapeLayer() const { return axCenterDotShapeLayer_; }
  const std::string& zoomRegistrationIdentifier() const { return zoomRegistrationIdentifier_; }
  kelvo::ui::ColorMatrix currentColorMatrix() const;
  double axPointerZoomScaleFactor() const;

 private:
  // Backed by a backdrop layer, so its blur filter works on what lies behind.
  KelbPointerShapeView() : View(kelvo::ui::Layer::Kind::Backdrop) {}
  void build(const kelvo::ui::Rect& frame);
  void updatePointerMaterial();
  void beginRequiringShapeMorphingViewForReason(const std::string& reason);
  void endRequiringShapeMorphingViewForReason(const std::string& reason);
  void setShapeMorphingViewPath(const kelvo::ui::BezierPath& path, bool animated, TransitionCompletion completion);
  kelvo::ui::Rect shapeMorphingBackdropFrameForShape(const kelvo::pointer::PointerShape& shape) const;
  kelvo::ui::BezierPath currentPointerViewBezierPath() const;
  double cornerRadiusForPointerShape(const kelvo::pointer::PointerShape& shape) const;
  static std::string cornerCurveForPointerShape(const kelvo::pointer::PointerShape& shape);
  void updatePointerViewCornerCurve();
  // The traits' interface style (light or dark) changed.
  void traitCollectionDidChange(bool previousDarkInterfaceStyle);

  // Accessibility.
  void applyAXPointerStyleForPointerShape(const kelvo::pointer::PointerShape& shape);
  double axColorStrokeWidthForPointerShape(const kelvo::pointer::PointerShape& shape) const;
  bool shouldShowAxColorStrokeForPointerShape(const kelvo::pointer::PointerShape& shape,
                                              std::optional<kelvo::ui::Color>* color) const;
  bool shouldShowAxCenterPointForPointerShape(const kelvo::pointer::PointerShape& shape) const;
  kelvo::ui::Rect colorStrokeShapeBoundsForPointerShape(const kelvo::pointer::PointerShape& shape) const;
  void handleAccessibilityPointerPreferencesDidChange();
  // The zoom service reported its level or standby.
  void handleZoomAttributesDidChange();
  void axUpdateInvertColorsFilters();
  static void axUpdateDoubleInvertFilterOnView(const std::shared_ptr<View>& view);

  std::weak_ptr<KelbPointerShapeViewDelegate> delegate_;
  uint64_t materialStyle_ = 0;
  std::optional<kelvo::ui::Color> replacementColor_;
  double intensity_ = 1;
  double blurRadius_ = 0;
  std::optional<kelvo::pointer::PointerShape> pointerShape_;

  std::shared_ptr<View> pointerMaterialContainerView_;
  std::shared_ptr<KelbPointerShapeBackdropView> pointerView_;
  std::shared_ptr<View> shapeMorphingBackdropContainer_;
  std::shared_ptr<KelbPointerShapeBackdropView> shapeMorphingBackdropView_;
  std::shared_ptr<KelbPointerShapeMorphingView> shapeMorphingView_;
  std::shared_ptr<View> axCenterDot_;
  kelvo::ui::LayerRef axCenterDotShapeLayer_;
  std::shared_ptr<View> axColorStroke_;
  bool axVisualSettingsDidChange_ = false;
  std::optional<std::set<std::string>> shapeMorphingViewRequiringReasons_;
  std::shared_ptr<KelbPointerSettings> settings_;
  kelvo::settings::ObservationToken settingsObservation_;
  uint64_t pointerViewAnimationCount_ = 0;
  std::string previousPointerShapeCornerCurve_;
  std::shared_ptr<kelvo::ui::FloatAnimatableProperty> cornerCurveAnimatableProperty_;
  bool darkInterfaceStyle_ = false;
  kelvo::Observation interfaceStyleObservation_;
  kelvo::Observation invertColorsObservation_;
  kelvo::Observation pointerPreferenceObservations_[5];
  std::string zoomRegistrationIdentifier_;
  double lastZoomLevel_ = 0;
  bool inDockedZoomMode_ = false;
};

}  // namespace nimreld
