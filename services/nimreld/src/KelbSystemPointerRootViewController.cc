/*
 * Shows two things in one window context: a portal onto a layer named by context and render ID,
 * and a small luma sampler whose level transitions go to a handler block. loadView builds both,
 * and applyCollection points them at the sources in the current collection. A collection or a
 * sampling request may arrive before loadView, so the setters store what they get and loadView
 * applies it last.
 */
#include "nimreld/KelbSystemPointerRootViewController.h"

#include "kelvo/ui/LayerContexts.h"

namespace nimreld {

using kelvo::ui::Rect;

namespace {

constexpr const char* kSamplingMatchMoveAnimationKey = "KelbSamplingMatchMoveAnimationKey";

}  // namespace

// loadView passes on weak_from_this(), which is empty unless a shared_ptr already owns the object.
std::shared_ptr<KelbSystemPointerRootViewController> KelbSystemPointerRootViewController::make(uint32_t windowContextID) {
  return std::shared_ptr<KelbSystemPointerRootViewController>(new KelbSystemPointerRootViewController(windowContextID));
}

void KelbSystemPointerRootViewController::loadView(const Rect& bounds) {
  // A repeated call keeps the first views and ignores the new bounds.
  if (view_) return;
  view_ = std::make_shared<kelvo::ui::View>();
  view_->layer()->setAnchorPoint({0, 0});
  view_->setFrame(bounds);
  view_->setBackgroundColor(std::nullopt);
  kelvo::ui::SetContextRootLayer(windowContextID_, view_->layer());
  // The observer is passed weakly because this object owns the sampler; a strong reference held
  // there would form a cycle.
  pointerLumaMeasurementView_ = std::make_shared<kelvo::ui::LumaTrackingBackdropView>(0.45, 0.55, weak_from_this());
  pointerLumaMeasurementView_->setFrame(Rect::make(0, 0, 19, 19));
  pointerLumaMeasurementView_->pause();
  pointerLumaMeasurementView_->setHidden(true);
  view_->addSubview(pointerLumaMeasurementView_);
  systemPointerPortalView_ = std::make_shared<kelvo::ui::PortalView>();
  systemPointerPortalView_->setFrame(Rect::make(0, 0, bounds.size.width, bounds.size.height));
  kelvo::ui::LayerPortal& portal = systemPointerPortalView_->portal();
  portal.matchesAlpha = true;
  portal.matchesTransform = true;
  portal.matchesPosition = true;
  portal.hidesSourceLayer = false;
  view_->addSubview(systemPointerPortalView_);
  applyCollection();
  // Sampling turned on before the window loaded starts now: a later call
  // with the same flag does nothing, so the sampler would stay paused.
  if (sampling_) startSampling(pendingSeedLevel_);
}

// Runs from loadView and again on each changed collection, so it must replace whatever an earlier
// collection set.
void KelbSystemPointerRootViewController::applyCollection() {
  if (!view_) return;
  const auto& sampler = pointerLumaMeasurementView_->layer();
  // Removed first, so a collection without a match-move source doesn't leave the sampler following
  // the old layer.
  sampler->removeMatchMoveAnimation(kSamplingMatchMoveAnimationKey);
  if (collection_ && collection_->samplingMatchMoveSource) {
    const auto& source = *collection_->samplingMatchMoveSource;
    sampler->addMatchMoveAnimation(kSamplingMatchMoveAnimationKey,
                                   kelvo::ui::MatchMoveAnimation{source.renderingContextID,
                                                                 source.layerRenderID,
                                                                 {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}});
  }
  std::optional<kelvo::pointer::PortalSource> source = collection_ ? collection_->pointerPortalSource : std::nullopt;
  kelvo::ui::LayerPortal& portal = systemPointerPortalView_->portal();
  // Without a source both IDs go back to 0, so the portal doesn't keep naming the previous layer.
  portal.sourceContextID = source ? source->renderingContextID : 0;
  portal.sourceLayerRenderID = source ? source->layerRenderID : 0;
}

void KelbSystemPointerRootViewController::setSystemPointerPortalSourceCollection(
    const std::optional<kelvo::pointer::PointerPortalSourceCollection>& collection) {
  // An equal collection leaves the running match-move animation alone.
  if (collection == collection_) return;
  collection_ = collection;
  // The window may already be shown: the late collection still reaches it.
  applyCollection();
}

void KelbSystemPointerRootViewController::setSamplingLuma(bool sampling, uint64_t level) {
  // Only the flag is compared: (true, 5) followed by (true, 9) keeps the seed 5.
  if (sampling == sampling_) return;
  sampling_ = sampling;
  // Before loadView only the flag and level are kept; turning sampling off again by then means
  // loadView starts nothing.
  if (!pointerLumaMeasurementView_) {
    pendingSeedLevel_ = level;
    return;
  }
  if (!sampling) {
    pointerLumaMeasurementView_->setHidden(true);
    pointerLumaMeasurementView_->pause();
    return;
  }
  startSampling(level);
}

void KelbSystemPointerRootViewController::startSampling(uint64_t level) {
  pointerLumaMeasurementView_->setHidden(false);
  // Level 0 stands for no seed, so the sampler resumes without one.
  if (level != 0) {
    pointerLumaMeasurementView_->unpauseSeededWithLevel(static_cast<int64_t>(level));
  } else {
    pointerLumaMeasurementView_->unpause();
  }
}

void KelbSystemPointerRootViewController::backgroundLumaViewDidTransitionToLevel(kelvo::ui::LumaTrackingBackdropView&,
                                                                                 int64_t level) {
  if (lumaChangedHandlerBlock_) lumaChangedHandlerBlock_(level);
}

}  // namespace nimreld
