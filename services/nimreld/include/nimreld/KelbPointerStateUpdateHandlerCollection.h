// The per-transition completions that travel with one pointer state update.
// Each takes (finished, retargeted).
#pragma once

#include <functional>
#include <memory>

namespace nimreld {

using TransitionCompletion = std::function<void(bool finished, bool retargeted)>;

class KelbPointerStateUpdateHandlerCollection {
 public:
  static std::shared_ptr<KelbPointerStateUpdateHandlerCollection> make() {
    return std::make_shared<KelbPointerStateUpdateHandlerCollection>();
  }

  const TransitionCompletion& portalSourceTransitionCompletion() const { return portal_; }
  const TransitionCompletion& contentMatchMoveSourceTransitionCompletion() const { return matchMove_; }
  const TransitionCompletion& overlayEffectTransitionCompletion() const { return overlay_; }
  const TransitionCompletion& shapeTransitionCompletion() const { return shape_; }
  const TransitionCompletion& visibilityTransitionCompletion() const { return visibility_; }
  void setPortalSourceTransitionCompletion(TransitionCompletion c) { portal_ = std::move(c); }
  void setContentMatchMoveSourceTransitionCompletion(TransitionCompletion c) { matchMove_ = std::move(c); }
  void setOverlayEffectTransitionCompletion(TransitionCompletion c) { overlay_ = std::move(c); }
  void setShapeTransitionCompletion(TransitionCompletion c) { shape_ = std::move(c); }
  void setVisibilityTransitionCompletion(TransitionCompletion c) { visibility_ = std::move(c); }

  // Calls every set callback: shape, visibility, portal source, overlay
  // effect, content match-move source. The callbacks stay set.
  void performAllHandlersWithFinished(bool finished, bool retargeted) const {
    for (const TransitionCompletion* c : {&shape_, &visibility_, &portal_, &overlay_, &matchMove_}) {
      if (*c) (*c)(finished, retargeted);
    }
  }

 private:
  TransitionCompletion portal_, matchMove_, overlay_, shape_, visibility_;
};

using KelbPointerStateUpdateHandlerCollectionRef = std::shared_ptr<KelbPointerStateUpdateHandlerCollection>;

}  // namespace nimreld
