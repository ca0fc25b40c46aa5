#include "nimreld/KelbPointerControllerClientState.h"

namespace nimreld {

void KelbPointerControllerClientState::invalidateAutomaticRegionExitTimer() {
  if (automaticHoverRegionExitTimer_) automaticHoverRegionExitTimer_->invalidate();
  automaticHoverRegionExitTimer_ = nullptr;
}

void KelbPointerControllerClientState::startAutomaticRegionExitTimerWithDelayInterval(
    double delay, std::function<void(KelbPointerControllerClientState&)> fireHandler) {
  invalidateAutomaticRegionExitTimer();
  std::weak_ptr<KelbPointerControllerClientState> weak = weak_from_this();
  automaticHoverRegionExitTimer_ = kelvo::Timer::scheduled(delay, false, [weak, fireHandler](kelvo::Timer&) {
    if (auto state = weak.lock()) fireHandler(*state);
  });
}

}  // namespace nimreld
