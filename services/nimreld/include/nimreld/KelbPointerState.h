// How the pointer is to look at one moment. The controller fills a new
// mutable state for every update and hands that object to the renderer,
// which counts a state it already holds as no change: states have no
// equality, only identity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/pointer/PointerShape.h"
#include "kelvo/pointer/PointerSources.h"
#include "kelvo/ui/Geometry.h"

namespace nimreld {

class KelbMutablePointerState;

class KelbPointerState : public std::enable_shared_from_this<KelbPointerState> {
 public:
  static std::shared_ptr<KelbPointerState> make();
  virtual ~KelbPointerState() = default;
  KelbPointerState(const KelbPointerState&) = delete;
  KelbPointerState& operator=(const KelbPointerState&) = delete;

  // An immutable state copies to itself; a mutable one to a new immutable
  // snapshot.
  virtual std::shared_ptr<const KelbPointerState> copy() const;
  // A new mutable state with every field copied.
  virtual std::shared_ptr<KelbMutablePointerState> mutableCopy() const;
  virtual std::string description() const;

  const kelvo::ui::Rect& contentBounds() const { return contentBounds_; }
  const kelvo::ui::Transform3D& clientCoordinateSpaceTransformToDisplay() const { return transformToDisplay_; }
  double contentHoverInverseScale() const { return contentHoverInverseScale_; }
  const std::optional<kelvo::pointer::MatchMoveSource>& contentMatchMoveSource() const {
    return contentMatchMoveSource_;
  }
  const std::optional<kelvo::ui::Point>& contentSlipValue() const { return contentSlipValue_; }
  kelvo::ui::Point modelPointerReferencePosition() const { return modelPointerReferencePosition_; }
  int64_t overlayEffectStyle() const { return overlayEffectStyle_; }
  uint64_t pointerMaterialLuminance() const { return pointerMaterialLuminance_; }
  const std::optional<kelvo::pointer::PointerPortalSourceCollection>& pointerPortalSourceCollection() const {
    return pointerPortalSourceCollection_;
  }
  const std::optional<kelvo::pointer::PointerShape>& pointerShape() const { return pointerShape_; }
  const std::optional<kelvo::ui::Point>& pointerSlipValue() const { return pointerSlipValue_; }
  const std::optional<std::string>& debugRequestingClientString() const { return debugRequestingClientString_; }
  double pointerVisualIntensity() const { return pointerVisualIntensity_; }
  bool isPointerAutoHidden() const { return pointerAutoHidden_; }
  bool isPointerUnderlayingContent() const { return pointerUnderlayingContent_; }
  bool isPressed() const { return pressed_; }

 protected:
  KelbPointerState() = default;
  // Makes a default state of the wanted variant and copies every field in.
  template <typename T>
  std::shared_ptr<T> pointerStateCopyWithClass() const;

  // Object-valued fields are held by value, so a state never shares a
  // mutable object with whoever set it.
  kelvo::ui::Rect contentBounds_;
  kelvo::ui::Transform3D transformToDisplay_;
  double contentHoverInverseScale_ = 1.0;
  std::optional<kelvo::pointer::MatchMoveSource> contentMatchMoveSource_;
  std::optional<kelvo::ui::Point> contentSlipValue_;
  kelvo::ui::Point modelPointerReferencePosition_;
  int64_t overlayEffectStyle_ = 0;
  uint64_t pointerMaterialLuminance_ = 0;
  std::optional<kelvo::pointer::PointerPortalSourceCollection> pointerPortalSourceCollection_;
  std::optional<kelvo::pointer::PointerShape> pointerShape_;
  std::optional<kelvo::ui::Point> pointerSlipValue_;
  std::optional<std::string> debugRequestingClientString_;
  double pointerVisualIntensity_ = 0;
  bool pointerAutoHidden_ = false;
  bool pointerUnderlayingContent_ = false;
  bool pressed_ = false;
};

class KelbMutablePointerState final : public KelbPointerState {
 public:
  static std::shared_ptr<KelbMutablePointerState> make();

  std::shared_ptr<const KelbPointerState> copy() const override;
  std::shared_ptr<KelbMutablePointerState> mutableCopy() const override;
  // Names every field, in declaration order.
  std::string description() const override;

  void setContentBounds(const kelvo::ui::Rect& v) { contentBounds_ = v; }
  void setClientCoordinateSpaceTransformToDisplay(const kelvo::ui::Transform3D& v) { transformToDisplay_ = v; }
  void setContentHoverInverseScale(double v) { contentHoverInverseScale_ = v; }
  void setContentMatchMoveSource(std::optional<kelvo::pointer::MatchMoveSource> v) { contentMatchMoveSource_ = v; }
  void setContentSlipValue(std::optional<kelvo::ui::Point> v) { contentSlipValue_ = v; }
  void setModelPointerReferencePosition(kelvo::ui::Point v) { modelPointerReferencePosition_ = v; }
  void setOverlayEffectStyle(int64_t v) { overlayEffectStyle_ = v; }
  void setPointerAutoHidden(bool v) { pointerAutoHidden_ = v; }
  void setPointerMaterialLuminance(uint64_t v) { pointerMaterialLuminance_ = v; }
  void setPointerPortalSourceCollection(std::optional<kelvo::pointer::PointerPortalSourceCollection> v) {
    pointerPortalSourceCollection_ = std::move(v);
  }
  void setPointerShape(std::optional<kelvo::pointer::PointerShape> v) { pointerShape_ = std::move(v); }
  void setPointerSlipValue(std::optional<kelvo::ui::Point> v) { pointerSlipValue_ = v; }
  void setDebugRequestingClientString(std::optional<std::string> v) { debugRequestingClientString_ = std::move(v); }
  void setPointerUnderlayingContent(bool v) { pointerUnderlayingContent_ = v; }
  void setPointerVisualIntensity(double v) { pointerVisualIntensity_ = v; }
  void setPressed(bool v) { pressed_ = v; }

 private:
  friend class KelbPointerState;
  KelbMutablePointerState() = default;
};

using KelbPointerStateRef = std::shared_ptr<const KelbPointerState>;

}  // namespace nimreld
