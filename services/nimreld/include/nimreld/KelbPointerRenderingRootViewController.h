// The root view controller of the rendering window: the drawn pointer's view
// tree (the pointer shape view, a sampling view that follows the pointer,
// the specular highlight), the position properties that move three of its
// views together, and the per-client portal and match-move sources through
// which other processes show parts of this tree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/pointer/PointerSources.h"
#include "kelvo/ui/Animation.h"
#include "kelvo/ui/GroupCompletion.h"
#include "kelvo/ui/View.h"
#include "nimreld/KelbPointerClient.h"
#include "nimreld/KelbPointerRendering.h"
#include "nimreld/KelbPointerSettings.h"
#include "nimreld/KelbPointerShapeView.h"

namespace nimreld {

// The directory of the service's resources ("Specular.png"), or none (with
// "Failed to find nimreld's bundle." reported) when it is missing.
const std::optional<std::string>& KelbMainBundle();

// A view whose portal shows a source view's content.
class KelbPointerPortalSourceView : public kelvo::ui::View {
 public:
  explicit KelbPointerPortalSourceView(const kelvo::ui::Rect& frame);
  const std::shared_ptr<kelvo::ui::PortalView>& contentPortalView() const { return contentPortalView_; }
  void layoutSubviews();

 private:
  std::shared_ptr<kelvo::ui::PortalView> contentPortalView_;
};

// What one client holds.
class KelbPointerRenderingClientSourceContainer {
 public:
  // Records descriptors alone: the container has no access to the controller's view maps, so
  // adding or removing here neither creates nor drops a view. Whoever removes a source must also
  // deal with its entry in portalSourceToView_ or matchMoveSourceToView_.
  void addPointerPortalSourceCollection(const kelvo::pointer::PointerPortalSourceCollection& collection);
  void removePointerPortalSourceCollection(const kelvo::pointer::PointerPortalSourceCollection& collection);
  void addContentMatchMoveSource(const kelvo::pointer::MatchMoveSource& source);
  void removeContentMatchMoveSource(const kelvo::pointer::MatchMoveSource& source);
  // Hands out a copy, so a caller can walk the list while removing the same sources from the
  // container. Check it first: without a value there is nothing to iterate.
  std::optional<std::vector<kelvo::pointer::MatchMoveSource>> contentMatchMoveSources() const {
    return contentMatchMoveSources_;
  }
  std::optional<std::vector<kelvo::pointer::PointerPortalSourceCollection>> pointerPortalSourceCollections() const {
    return pointerPortalSourceCollections_;
  }
  bool isEmpty() const;

 private:
  // Both lists start without a value. An engaged but empty vector is a different state to code
  // that tests has_value(), so the add and remove methods and isEmpty() must agree on which one
  // means empty.
  std::optional<std::vector<kelvo::pointer::MatchMoveSource>> contentMatchMoveSources_;
  std::optional<std::vector<kelvo::pointer::PointerPortalSourceCollection>> pointerPortalSourceCollections_;
};

// Instances come from make(): the constructor is private, and enable_shared_from_this needs a
// shared_ptr owner. weak_from_this() taken inside the constructor would be empty, so setup that
// hands out references to the controller belongs after construction.
class KelbPointerRenderingRootViewController
    : public KelbPointerRendering,
      public KelbPointerShapeViewDelegate,
      public std::enable_shared_from_this<KelbPointerRenderingRootViewController> {
 public:
  // `windowContextID` is the layer context of the window the view shows in;
  // the view loads at once with `bounds`, its highlight image read from
  // `resources` (the service's bundle unless given; none loads no image).
  static std::shared_ptr<KelbPointerRenderingRootViewController> make(
      uint32_t windowContextID, const kelvo::ui::Rect& bounds,
      const std::optional<std::string>& resources = KelbMainBundle());

  const std::shared_ptr<kelvo::ui::View>& view() const { return view_; }
  uint32_t windowContextID() const override { return windowContextID_; }
  int64_t visibilityState() const { return visibilityState_; }
  const kelvo::ui::Transform3D& previousContentTransform() const { return previousContentTransform_; }
  bool canShowWhileLocked() const { return true; }

  // Per-client sources.
  std::optional<kelvo::pointer::PointerPortalSourceCollection> createPointerPortalSourceCollectionForClient(
      const KelbPointerClientRef& client) override;
  void invalidatePointerPortalSourceCollection(const kelvo::pointer::PointerPortalSourceCollection& collection,
                                               const KelbPointerClientRef& client) override;
  bool isValidPointerPortalSourceCollection(const kelvo::pointer::PointerPortalSourceCollection& collection,
                                            const KelbPointerClientRef& client) const override;
  std::optional<kelvo::pointer::MatchMoveSource> createContentMatchMoveSourceForClient(
      const KelbPointerClientRef& client) override;
  void invalidateContentMatchMoveSource(const kelvo::pointer::MatchMoveSource& source,
                                        const KelbPointerClientRef& client) override;
  void invalidateEffectSourcesForPointerClient(const KelbPointerClientRef& client) override;

  // Pointer states.
  void setPointerState(const KelbPointerStateRef& state, uint64_t options,
                       const KelbPointerStateUpdateHandlerCollectionRef& handlers) override;
  kelvo::ui::Transform3D transformToLocalWindowForCoordinateSpaceTransformToDisplay(
      const kelvo::ui::Transform3D& transform) const override;
  // Being static, it sees neither settings nor pointer state: what it needs to know about the
  // target has to arrive in the three points.
  static kelvo::ui::Point positionForTargetWithCenter(kelvo::ui::Point center, kelvo::ui::Point cursor,
                                                      kelvo::ui::Point slip);
  void pointerShapeViewExpectedSizeParametersDidChange(KelbPointerShapeView& view) override;

  // For tests and tools.
  const std::shared_ptr<kelvo::ui::View>& pointerRootView() const { return pointerRootView_; }
  const std::shared_ptr<KelbPointerShapeView>& pointerShapeView() const { return pointerShapeView_; }
  const std::shared_ptr<kelvo::ui::View>& pointerBackgroundSamplingSourceView() const {
    return pointerBackgroundSamplingSourceView_;
  }
  const std::shared_ptr<kelvo::ui::View>& specularEffectRootView() const { return specularEffectRootView_; }
  const std::shared_ptr<KelbPointerShapeView>& specularEffectMaskPointerShapeView() const {
    return specularEffectMaskPointerShapeView_;
  }
  const std::shared_ptr<kelvo::ui::ImageView>& specularImageView() const { return specularImageView_; }
  // Returns by value, unlike the accessors above, so the view outlives the removal of its map
  // entry for as long as the caller holds the result.
  std::shared_ptr<KelbPointerPortalSourceView> portalSourceView(const kelvo::pointer::PortalSource& source) const;
  kelvo::ui::Rect samplingBoundsForPointerShape(const kelvo::pointer::PointerShape& shape) const;
  const std::shared_ptr<kelvo::ui::FloatAnimatableProperty>& rampingXProperty() const { return rampingXProperty_; }
  const std::shared_ptr<kelvo::ui::FloatAnimatableProperty>& rampingYProperty() const { return rampingYProperty_; }
  uint64_t positionAnimationCount() const { return positionAnimationCount_; }
  const std::shared_ptr<kelvo::ui::FloatAnimatableProperty>& pointerShapePositionXProperty() const {
    return pointerShapePositionXProperty_;
  }
  const std::shared_ptr<kelvo::ui::FloatAnimatableProperty>& pointerShapePositionYProperty() const {
    return pointerShapePositionYProperty_;
  }
  // Tests whether the map exists, not how many clients it has: an engaged map with no entries
  // still gives true. Erasing the last container must therefore also reset the optional for this
  // to turn false.
  bool hasClientSourceContainers() const { return pointerClientToSourceContainerMap_.has_value(); }
  size_t portalSourceViewCount() const { return portalSourceToView_ ? portalSourceToView_->size() : 0; }
  std::shared_ptr<kelvo::ui::View> matchMoveSourceView(const kelvo::pointer::MatchMoveSource& source) const;

 private:
  KelbPointerRenderingRootViewController(uint32_t windowContextID);
  // Second half of the setup: bounds and resources arrive here and not through the constructor, so
  // a shared_ptr can already own the controller at this point.
  void viewDidLoad(const kelvo::ui::Rect& bounds, const std::optional<std::string>& resources);
  // Works on one axis, as x and y have properties of their own. The property and the axis must
  // match, and the types do not check it.
  void addPositionTransformer(const std::shared_ptr<kelvo::ui::FloatAnimatableProperty>& property, int axis);
  void setPosition(kelvo::ui::View& view, double value, int axis, bool presentation);
  std::shared_ptr<KelbPointerPortalSourceView> createPortalSourceViewWithFrame(const kelvo::ui::Rect& frame);
  std::shared_ptr<kelvo::ui::View> createMatchMoveSourceView();
  // Gets no state argument, so a new state must be in pointerState_ before the call. `options` is
  // a bit set: 3 is 1 | 2, animated and high frequency, so test its bits with & and not with ==.
  void updatePointerWithOptions(uint64_t options, const KelbPointerStateUpdateHandlerCollectionRef& handlers);
  // `animated` is passed beside `options`, so this step can differ from the animated bit while the
  // high-frequency bit still gets through. Cursor and position have the same type and are easy to
  // swap.
  void positionGroup(const std::optional<kelvo::pointer::PointerShape>& shape, kelvo::ui::Point cursor,
                     kelvo::ui::Point position, uint64_t options, bool animated,
                     const std::shared_ptr<kelvo::ui::GroupCompletion>& group);
  void updateRampingPropertiesForPointerSlip(kelvo::ui::Point slip, bool animated);
  // Four doubles without initialisers: fill them all, and in the declared order for brace
  // initialisation. Swapping damping and response would compile and give a different motion.
  struct PositionSprings {
    double xDamping, xResponse, yDamping, yResponse;
  };
  // One spring goes in, a damping and response pair per axis comes out, so x and y can move
  // differently.
  PositionSprings relativePositionAnimationParameters(const kelvo::settings::SpringAnimationSettings& spring,
                                                      bool forTextContent) const;
  kelvo::ui::AnimationCompletion positionAnimationCountIncrementingCompletionWrapper(
      kelvo::ui::AnimationCompletion completion);
  void transitionFromPointerPortalSourceView(const std::shared_ptr<KelbPointerPortalSourceView>& from,
                                             const std::shared_ptr<KelbPointerPortalSourceView>& to, bool animated,
                                             kelvo::ui::AnimationCompletion completion);
  void contentMatchMoveGroup(const std::shared_ptr<kelvo::ui::View>& newView,
                             const std::shared_ptr<kelvo::ui::View>& oldView, kelvo::ui::Point offset, bool animated,
                             const std::shared_ptr<kelvo::ui::GroupCompletion>& group);
  void overlayEffectGroup(const std::optional<kelvo::pointer::PointerShape>& shape, bool animated,
                          const std::shared_ptr<kelvo::ui::GroupCompletion>& group);
  // Receives both values rather than reading visibilityState_, so the direction is known even if
  // the field has already been overwritten. The settings hold separate values for showing and
  // hiding, so the direction matters.
  void visibilityGroup(int64_t oldValue, int64_t newValue, bool animated,
                       const std::shared_ptr<kelvo::ui::GroupCompletion>& group);
  // A non-owning pointer to the client's record. std::map keeps its nodes in place, so adding
  // other clients leaves it valid, but it dangles once this client's entry is erased; do not use
  // it after dropContainerIfEmpty().
  KelbPointerRenderingClientSourceContainer* containerForClient(const KelbPointerClientRef& client) const;
  void dropContainerIfEmpty(const KelbPointerClientRef& client);

  uint32_t windowContextID_;
  std::shared_ptr<kelvo::ui::View> view_;
  // Keyed by address, so two clients with equal contents stay apart. The ref stored in the pair
  // keeps the client alive while the entry exists, so a new client cannot reuse the address and
  // find the old record.
  std::optional<std::map<const KelbPointerClient*,
                         std::pair<KelbPointerClientRef, KelbPointerRenderingClientSourceContainer>>>
      pointerClientToSourceContainerMap_;
  std::optional<std::unordered_map<kelvo::pointer::MatchMoveSource, std::shared_ptr<kelvo::ui::View>>>
      matchMoveSourceToView_;
  std::optional<std::unordered_map<kelvo::pointer::PortalSource, std::shared_ptr<KelbPointerPortalSourceView>>>
      portalSourceToView_;
  kelvo::ui::Transform3D previousContentTransform_;
  KelbPointerStateRef pointerState_;
  int64_t overlayEffectStyle_ = 0;
  // A descriptor, not a view: the outgoing view has to be looked up in portalSourceToView_, and
  // the lookup can fail if the source was invalidated since the last update.
  std::optional<kelvo::pointer::PointerPortalSourceCollection> previousPointerPortalSourceCollection_;
  std::optional<kelvo::pointer::MatchMoveSource> previousContentMatchMoveSource_;
  std::shared_ptr<kelvo::ui::View> pointerRootView_;
  std::shared_ptr<KelbPointerShapeView> pointerShapeView_;
  std::shared_ptr<kelvo::ui::View> pointerBackgroundSamplingSourceView_;
  std::shared_ptr<kelvo::ui::FloatAnimatableProperty> rampingXProperty_, rampingYProperty_;
  std::shared_ptr<kelvo::ui::FloatAnimatableProperty> pointerShapePositionXProperty_, pointerShapePositionYProperty_;
  std::shared_ptr<KelbPointerSettings> settings_;
  std::shared_ptr<kelvo::ui::ImageView> specularImageView_;
  std::shared_ptr<KelbPointerShapeView> specularEffectMaskPointerShapeView_;
  std::shared_ptr<kelvo::ui::View> specularEffectRootView_;
  int64_t visibilityState_ = 1;
  uint64_t positionAnimationCount_ = 0;
};

}  // namespace nimreld
