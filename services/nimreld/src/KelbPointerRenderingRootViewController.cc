/*
 * Builds the view tree that draws the pointer and hands out sources through which clients can
 * portal it or match its movement. Two animatable properties carry the pointer position, and
 * transformers copy their values to the shape, the background sampling view and the specular mask.
 * Each source is recorded twice: in a map from source to view, and in a container for the client
 * that owns it. Invalidation checks the container first, then removes the view and both records.
 * Optional maps and lists are reset when they become empty, so their presence means they have
 * content.
 */
#include "nimreld/KelbPointerRenderingRootViewController.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "kelvo/foundation/Format.h"
#include "kelvo/ui/LayerContexts.h"
#include "kelvo/ui/RenderServer.h"
#include "nimreld/KelbInternalConsistency.h"

namespace nimreld {

using kelvo::pointer::MatchMoveSource;
using kelvo::pointer::PointerPortalSourceCollection;
using kelvo::pointer::PortalSource;
using kelvo::ui::Rect;
using kelvo::ui::View;

// The lookup runs once, on the first call, and its result is kept for the life of the process. A
// missing directory is therefore reported a single time, and callers get nullopt from then on.
const std::optional<std::string>& KelbMainBundle() {
  static const std::optional<std::string> bundle = []() -> std::optional<std::string> {
    if (std::filesystem::is_directory(NIMRELD_RESOURCE_DIR)) return std::string(NIMRELD_RESOURCE_DIR);
    ReportInternalInconsistency("Failed to find nimreld's bundle.");
    return std::nullopt;
  }();
  return bundle;
}

// Portal source views.

KelbPointerPortalSourceView::KelbPointerPortalSourceView(const Rect& frame) {
  setFrame(frame);
  contentPortalView_ = std::make_shared<kelvo::ui::PortalView>();
  // The portal sits in this view's own coordinates, so the origin is dropped: a frame of (30, 40,
  // 200, 100) gives a portal at (0, 0, 200, 100).
  contentPortalView_->setFrame(Rect::make(0, 0, frame.size.width, frame.size.height));
  kelvo::ui::LayerPortal& portal = contentPortalView_->portal();
  portal.matchesAlpha = false;
  portal.matchesTransform = false;
  portal.matchesPosition = true;
  portal.hidesSourceLayer = false;
  // Starts invisible; creating a source does not by itself show anything.
  contentPortalView_->setAlpha(0);
  addSubview(contentPortalView_);
}

// Keeps the portal filling this view after a resize, since its frame was fixed at construction.
void KelbPointerPortalSourceView::layoutSubviews() {
  Rect b = layer()->bounds();
  contentPortalView_->setFrame(Rect::make(0, 0, b.size.width, b.size.height));
}

// Client source containers.

void KelbPointerRenderingClientSourceContainer::addPointerPortalSourceCollection(
    const PointerPortalSourceCollection& collection) {
  if (!pointerPortalSourceCollections_) pointerPortalSourceCollections_.emplace();
  pointerPortalSourceCollections_->push_back(collection);
}

// Removes every equal entry, although adding does not filter duplicates. Resetting the emptied
// list is what lets isEmpty() test only for presence.
void KelbPointerRenderingClientSourceContainer::removePointerPortalSourceCollection(
    const PointerPortalSourceCollection& collection) {
  if (!pointerPortalSourceCollections_) return;
  std::erase(*pointerPortalSourceCollections_, collection);
  if (pointerPortalSourceCollections_->empty()) pointerPortalSourceCollections_.reset();
}

void KelbPointerRenderingClientSourceContainer::addContentMatchMoveSource(const MatchMoveSource& source) {
  if (!contentMatchMoveSources_) contentMatchMoveSources_.emplace();
  contentMatchMoveSources_->push_back(source);
}

void KelbPointerRenderingClientSourceContainer::removeContentMatchMoveSource(const MatchMoveSource& source) {
  if (!contentMatchMoveSources_) return;
  std::erase(*contentMatchMoveSources_, source);
  if (contentMatchMoveSources_->empty()) contentMatchMoveSources_.reset();
}

bool KelbPointerRenderingClientSourceContainer::isEmpty() const {
  return !contentMatchMoveSources_ && !pointerPortalSourceCollections_;
}

// The controller.

KelbPointerRenderingRootViewController::KelbPointerRenderingRootViewController(uint32_t windowContextID)
    : windowContextID_(windowContextID), settings_(KelbPointerDomain::rootSettings()) {}

// The only step that yields a usable controller. Setup cannot happen in the constructor, because
// viewDidLoad() calls shared_from_this() and weak_from_this(), which need a shared_ptr to own the
// object already.
std::shared_ptr<KelbPointerRenderingRootViewController> KelbPointerRenderingRootViewController::make(
    uint32_t windowContextID, const Rect& bounds, const std::optional<std::string>& resources) {
  std::shared_ptr<KelbPointerRenderingRootViewController> controller(
      new KelbPointerRenderingRootViewController(windowContextID));
  controller->viewDidLoad(bounds, resources);
  return controller;
}

void KelbPointerRenderingRootViewController::viewDidLoad(const Rect& bounds,
                                                         const std::optional<std::string>& resources) {
  view_ = std::make_shared<View>();
  view_->layer()->setAnchorPoint({0, 0});
  view_->setFrame(bounds);
  // Portals and match-moves of other windows find this tree by the
  // window's context id.
  kelvo::ui::SetContextRootLayer(windowContextID_, view_->layer());
  // Children use the root's own coordinate space, so they take its size with a zero origin.
  Rect b = Rect::make(0, 0, bounds.size.width, bounds.size.height);

  pointerRootView_ = std::make_shared<View>();
  pointerRootView_->setFrame(b);
  view_->addSubview(pointerRootView_);
  pointerShapeView_ = KelbPointerShapeView::make();
  pointerShapeView_->setDelegate(std::static_pointer_cast<KelbPointerShapeViewDelegate>(shared_from_this()));
  pointerShapeView_->layer()->setPosition({0, 0});
  pointerRootView_->addSubview(pointerShapeView_);
  pointerBackgroundSamplingSourceView_ = std::make_shared<View>();
  pointerBackgroundSamplingSourceView_->layer()->setPosition({0, 0});
  view_->addSubview(pointerBackgroundSamplingSourceView_);

  // All four properties get a value of 0 before any transformer reads them.
  for (auto* property : {&rampingXProperty_, &rampingYProperty_, &pointerShapePositionXProperty_,
                         &pointerShapePositionYProperty_}) {
    *property = kelvo::ui::FloatAnimatableProperty::make();
    (*property)->setValue(0);
  }
  // Axis 1 stands for x and axis 2 for y, as setPosition() expects.
  addPositionTransformer(pointerShapePositionXProperty_, 1);
  addPositionTransformer(pointerShapePositionYProperty_, 2);

  specularEffectRootView_ = std::make_shared<View>();
  specularEffectRootView_->setFrame(b);
  view_->addSubview(specularEffectRootView_);
  std::shared_ptr<const kelvo::ui::Image> specular;
  if (resources) specular = kelvo::ui::RenderServer::readPNG(*resources + "/Specular.png");
  // Without the image the specular layer stays empty and its mask and image views stay null. The
  // root view for it already exists at this point, so portal collections can still point at it,
  // and the position callback skips the null mask view.
  if (!specular) return;
  auto maskContainer = std::make_shared<View>();
  maskContainer->setFrame(b);
  specularEffectRootView_->addSubview(maskContainer);
  // A second pointer shape, moved by the same position callback as the visible one, so the mask
  // follows the pointer.
  specularEffectMaskPointerShapeView_ = KelbPointerShapeView::make();
  specularEffectMaskPointerShapeView_->layer()->setPosition({0, 0});
  specularEffectMaskPointerShapeView_->setShapeMaterialReplacementColor(kelvo::ui::Color::black());
  specularEffectMaskPointerShapeView_->setIntensity(1.0);
  maskContainer->addSubview(specularEffectMaskPointerShapeView_);
  auto imageContainer = std::make_shared<View>();
  imageContainer->setFrame(b);
  imageContainer->layer()->setMask(maskContainer->layer());
  specularEffectRootView_->addSubview(imageContainer);
  specularImageView_ = std::make_shared<kelvo::ui::ImageView>(specular);
  // The highlight starts out invisible.
  specularImageView_->setAlpha(0);
  imageContainer->addSubview(specularImageView_);
}

// Ties one position property to one coordinate of the three views that follow the pointer. The
// lambda holds the controller and the property weakly, so the registration does not keep either
// alive, and it does nothing once one of them is gone.
void KelbPointerRenderingRootViewController::addPositionTransformer(
    const std::shared_ptr<kelvo::ui::FloatAnimatableProperty>& property, int axis) {
  std::weak_ptr<KelbPointerRenderingRootViewController> weak = weak_from_this();
  std::weak_ptr<kelvo::ui::FloatAnimatableProperty> weakProperty = property;
  auto callback = [weak, weakProperty, axis](bool presentation) {
    auto self = weak.lock();
    auto p = weakProperty.lock();
    if (!self || !p) return;
    double v = presentation ? p->presentationValue() : p->value();
    if (std::isnan(v)) {
      const char* label = axis == 1 ? (presentation ? "positionX presentationValue" : "positionX value")
                                    : (presentation ? "positionY presentationValue" : "positionY value");
      ReportInternalInconsistency(kelvo::format("Got NaN from: %@ \n%@", std::string(label),
                                                self->pointerState_ ? self->pointerState_->description()
                                                                    : std::string("(null)")));
    }
    // The views are read from the controller on each call instead of being captured, because the
    // specular mask is created after the transformers are installed and may never exist.
    for (View* view : {static_cast<View*>(self->pointerShapeView_.get()), self->pointerBackgroundSamplingSourceView_.get(),
                       static_cast<View*>(self->specularEffectMaskPointerShapeView_.get())}) {
      if (view) self->setPosition(*view, v, axis, presentation);
    }
  };
  // The same callback is registered twice: once for model values and once for presentation values,
  // the ones shown while an animation runs.
  kelvo::ui::AddTransformer({property}, [callback] { callback(false); }, [callback] { callback(true); });
}

// Changes one coordinate and keeps the other. A layer at (3, 4) given value 9 on axis 2 ends at
// (3, 9). The old point is read from the same side, model or presentation, that is written, so the
// x and y callbacks do not overwrite each other and an animation in flight does not leak into the
// model position.
void KelbPointerRenderingRootViewController::setPosition(View& view, double value, int axis, bool presentation) {
  const auto& layer = view.layer();
  kelvo::ui::Point p = presentation ? layer->presentationPosition() : layer->position();
  if (axis & 2) {
    p.y = value;
  } else {
    p.x = value;
  }
  if (presentation) {
    layer->setPresentationValue("position", {p.x, p.y});
  } else {
    layer->setPosition(p);
  }
}

// Sources.

std::shared_ptr<KelbPointerPortalSourceView> KelbPointerRenderingRootViewController::createPortalSourceViewWithFrame(
    const Rect& frame) {
  return std::make_shared<KelbPointerPortalSourceView>(frame);
}

std::shared_ptr<View> KelbPointerRenderingRootViewController::createMatchMoveSourceView() {
  auto v = std::make_shared<View>();
  v->setFrame(Rect::make(0, 0, 10, 10));
  return v;
}

// Returns a pointer into the map entry, or null if the client has no sources. It must not be used
// after dropContainerIfEmpty(), which may erase that entry.
KelbPointerRenderingClientSourceContainer* KelbPointerRenderingRootViewController::containerForClient(
    const KelbPointerClientRef& client) const {
  if (!pointerClientToSourceContainerMap_) return nullptr;
  auto it = pointerClientToSourceContainerMap_->find(client.get());
  return it == pointerClientToSourceContainerMap_->end() ? nullptr
                                                         : const_cast<KelbPointerRenderingClientSourceContainer*>(
                                                               &it->second.second);
}

// Called after each removal so that clients without sources leave no entry behind, and the map
// itself goes with the last one.
void KelbPointerRenderingRootViewController::dropContainerIfEmpty(const KelbPointerClientRef& client) {
  auto* container = containerForClient(client);
  if (!container || !container->isEmpty()) return;
  pointerClientToSourceContainerMap_->erase(client.get());
  if (pointerClientToSourceContainerMap_->empty()) pointerClientToSourceContainerMap_.reset();
}

// Gives the client two portals, one showing the pointer and one the specular effect, plus a
// match-move source for background sampling. The portal views are new for each call, whereas the
// sampling view is shared by all collections, so it is not entered in portalSourceToView_.
std::optional<PointerPortalSourceCollection> KelbPointerRenderingRootViewController::createPointerPortalSourceCollectionForClient(
    const KelbPointerClientRef& client) {
  Rect b = view_->layer()->bounds();
  auto pointerSource = createPortalSourceViewWithFrame(b);
  pointerSource->contentPortalView()->setSourceView(pointerRootView_);
  view_->addSubview(pointerSource);
  // A source is named by the window's context id together with the layer's render id, the pair
  // that also serves as the map key.
  PortalSource pointerPortal{windowContextID_, pointerSource->layer()->renderID()};
  auto overlaySource = createPortalSourceViewWithFrame(b);
  overlaySource->contentPortalView()->setSourceView(specularEffectRootView_);
  view_->addSubview(overlaySource);
  PortalSource overlayPortal{windowContextID_, overlaySource->layer()->renderID()};
  if (!portalSourceToView_) portalSourceToView_.emplace();
  (*portalSourceToView_)[pointerPortal] = pointerSource;
  (*portalSourceToView_)[overlayPortal] = overlaySource;
  MatchMoveSource sampling{windowContextID_, pointerBackgroundSamplingSourceView_->layer()->renderID()};
  PointerPortalSourceCollection collection{pointerPortal, overlayPortal, sampling};
  if (!pointerClientToSourceContainerMap_) pointerClientToSourceContainerMap_.emplace();
  auto& entry = (*pointerClientToSourceContainerMap_)[client.get()];
  // The map is keyed by raw pointer, so the client reference is stored next to the container.
  entry.first = client;
  entry.second.addPointerPortalSourceCollection(collection);
  return collection;
}

std::optional<MatchMoveSource> KelbPointerRenderingRootViewController::createContentMatchMoveSourceForClient(
    const KelbPointerClientRef& client) {
  auto v = createMatchMoveSourceView();  // in no tree until a state names it
  MatchMoveSource source{windowContextID_, v->layer()->renderID()};
  if (!matchMoveSourceToView_) matchMoveSourceToView_.emplace();
  (*matchMoveSourceToView_)[source] = v;
  if (!pointerClientToSourceContainerMap_) pointerClientToSourceContainerMap_.emplace();
  auto& entry = (*pointerClientToSourceContainerMap_)[client.get()];
  entry.first = client;
  entry.second.addContentMatchMoveSource(source);
  return source;
}

// True only if this very client was given the collection; one that belongs to another client fails
// the check.
bool KelbPointerRenderingRootViewController::isValidPointerPortalSourceCollection(
    const PointerPortalSourceCollection& collection, const KelbPointerClientRef& client) const {
  auto* container = containerForClient(client);
  auto list = container ? container->pointerPortalSourceCollections() : std::nullopt;
  return list && std::find(list->begin(), list->end(), collection) != list->end();
}

// Ignores collections the client does not own, which also makes a second call for the same
// collection harmless. Only the two portal views are removed; the shared sampling view stays for
// the other collections.
void KelbPointerRenderingRootViewController::invalidatePointerPortalSourceCollection(
    const PointerPortalSourceCollection& collection, const KelbPointerClientRef& client) {
  if (!isValidPointerPortalSourceCollection(collection, client)) return;
  for (const auto& source : {collection.pointerPortalSource, collection.overlayEffectPortalSource}) {
    if (!source || !portalSourceToView_) continue;
    auto it = portalSourceToView_->find(*source);
    if (it == portalSourceToView_->end()) continue;
    it->second->removeFromSuperview();
    portalSourceToView_->erase(it);
  }
  if (portalSourceToView_ && portalSourceToView_->empty()) portalSourceToView_.reset();
  // The container must exist here, since the validity check above found the collection in it.
  containerForClient(client)->removePointerPortalSourceCollection(collection);
  dropContainerIfEmpty(client);
}

void KelbPointerRenderingRootViewController::invalidateContentMatchMoveSource(const MatchMoveSource& source,
                                                                              const KelbPointerClientRef& client) {
  auto* container = containerForClient(client);
  auto list = container ? container->contentMatchMoveSources() : std::nullopt;
  // As with portal collections, a source that is not in this client's own list is left untouched.
  if (!list || std::find(list->begin(), list->end(), source) == list->end()) return;
  if (matchMoveSourceToView_) {
    if (auto it = matchMoveSourceToView_->find(source); it != matchMoveSourceToView_->end()) {
      // The view may have been placed in a tree since it was created, so it is detached before the
      // map lets go of it.
      it->second->removeFromSuperview();
      matchMoveSourceToView_->erase(it);
    }
    if (matchMoveSourceToView_->empty()) matchMoveSourceToView_.reset();
  }
  container->removeContentMatchMoveSource(source);
  dropContainerIfEmpty(client);
}

// Removes everything a client was given, for both kinds of source.
void KelbPointerRenderingRootViewController::invalidateEffectSourcesForPointerClient(
    const KelbPointerClientRef& client) {
  auto* container = containerForClient(client);
  if (!container) return;
  // Both lists are copied before anything is removed. Each invalidation shrinks the container's
  // lists, and removing the last source erases the container itself, so looping over the originals
  // would break.
  auto sources = container->contentMatchMoveSources();
  auto collections = container->pointerPortalSourceCollections();
  if (sources) {
    for (const auto& s : *sources) invalidateContentMatchMoveSource(s, client);
  }
  if (collections) {
    for (const auto& c : *collections) invalidatePointerPortalSourceCollection(c, client);
  }
}

// An unknown or already invalidated source gives null, so callers must check the result.
std::shared_ptr<KelbPointerPortalSourceView> KelbPointerRenderingRootViewController::portalSourceView(
    const PortalSource& source) const {
  if (!portalSourceToView_) return nullptr;
  auto it = portalSourceToView_->find(source);
  return it == portalSourceToView_->end() ? nullptr : it->second;
}

// Same contract as portalSourceView(): null once the source has been invalidated.
std::shared_ptr<View> KelbPointerRenderingRootViewController::matchMoveSourceView(const MatchMoveSource& source) const {
  if (!matchMoveSourceToView_) return nullptr;
  auto it = matchMoveSourceToView_->find(source);
  return it == matchMoveSourceToView_->end() ? nullptr : it->second;
}

}  // namespace nimreld
