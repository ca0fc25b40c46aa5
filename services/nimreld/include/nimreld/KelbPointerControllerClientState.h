// The pointer controller's record of one client: its hover region, the
// region's transform to the display and where the last pointer event was
// relative to the region.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/pointer/PointerHoverRegion.h"
#include "kelvo/ui/Geometry.h"

namespace nimreld {

enum KelbRegionHitTestState : int64_t {
  kKelbRegionHitTestStateNoRegion = 0,
  kKelbRegionHitTestStateInside = 1,
  kKelbRegionHitTestStateOutside = 2,
};

class KelbPointerControllerClientState : public std::enable_shared_from_this<KelbPointerControllerClientState> {
 public:
  bool isAssertingPointerHidden() const { return assertingPointerHidden_; }
  void setAssertingPointerHidden(bool hidden) { assertingPointerHidden_ = hidden; }
  // The same object as was set: "the very region" is compared by identity.
  const kelvo::pointer::PointerHoverRegionRef& activeHoverRegion() const { return activeHoverRegion_; }
  void setActiveHoverRegion(kelvo::pointer::PointerHoverRegionRef region) { activeHoverRegion_ = std::move(region); }
  uint64_t hoverRegionGenerationID() const { return hoverRegionGenerationID_; }
  void setHoverRegionGenerationID(uint64_t generation) { hoverRegionGenerationID_ = generation; }
  int64_t previousPointerEventActiveHoverRegionHitTestState() const { return hitTestState_; }
  void setPreviousPointerEventActiveHoverRegionHitTestState(int64_t state) { hitTestState_ = state; }
  const kelvo::ui::Transform3D& transformFromClientContextToDisplay() const { return transform_; }
  void setTransformFromClientContextToDisplay(const kelvo::ui::Transform3D& t) { transform_ = t; }

  void invalidateAutomaticRegionExitTimer();
  // The handler gets the state, held weakly by the timer.
  void startAutomaticRegionExitTimerWithDelayInterval(
      double delay, std::function<void(KelbPointerControllerClientState&)> fireHandler);
  bool hasAutomaticRegionExitTimer() const { return automaticHoverRegionExitTimer_ != nullptr; }

 private:
  kelvo::TimerRef automaticHoverRegionExitTimer_;
  bool assertingPointerHidden_ = false;
  kelvo::pointer::PointerHoverRegionRef activeHoverRegion_;
  uint64_t hoverRegionGenerationID_ = 0;
  int64_t hitTestState_ = kKelbRegionHitTestStateNoRegion;
  kelvo::ui::Transform3D transform_;
};

using KelbPointerControllerClientStateRef = std::shared_ptr<KelbPointerControllerClientState>;

}  // namespace nimreld
