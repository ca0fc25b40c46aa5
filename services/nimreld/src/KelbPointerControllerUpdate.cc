// From controller state to pointer state: who owns the pointer, where it is
// relative to that client's region, and what the renderer is to show.
#include "kelvo/pointer/PointerFramework.h"
#include "nimreld/KelbInternalConsistency.h"
#include "nimreld/KelbPointerController.h"

namespace nimreld {

namespace pointer = kelvo::pointer;
using kelvo::ui::Transform3D;

namespace {

// Builds a complete new pointer state on each update instead of patching the last one. The owner
// is chosen first, then its region is hit-tested, portal source, material and pressed state are
// filled in, and the result goes to the renderer. The previous state and client stay in place
// until the new state is finished, because several steps compare against them. Timers and
// transition completions do not alter the shown state directly; they change a flag or a region and
// run the update again.
uint64_t SeedLevel(uint64_t luminance) { return luminance == 2 ? 2 : luminance == 1 ? 1 : 0; }

}  // namespace

// Looks first for a client in the system cursor context's process, then for one matching the first
// hit-test context, and falls back to the system client. It is more than a lookup: it may clear a
// client's region and the high-velocity fields.
KelbPointerClientRef KelbPointerController::owningClient() {
  KelbPointerClientRef found;
  pointer::PointerHoverRegionRef foundRegion;
  if (systemCursorInteractionContext_) {
    for (const auto& [key, entry] : pointerClientToClientStateMap_) {
      if (entry.first->pid() == systemCursorInteractionContext_->pid && entry.second->activeHoverRegion()) {
        found = entry.first;
        foundRegion = entry.second->activeHoverRegion();
        break;
      }
    }
  }
  if (!found && !lastPointerHitTestContexts_.empty()) {
    const pointer::HitTestClientContext& first = lastPointerHitTestContexts_.front();
    // Zero and -1 mark an entry that names no usable context or process.
    if (first.contextID != 0 && first.pid != -1) {
      for (const auto& [key, entry] : pointerClientToClientStateMap_) {
        const auto& region = entry.second->activeHoverRegion();
        // The pid alone is not enough here: the region must also come from the context that was
        // hit, since one process can have several.
        if (entry.first != systemPointerClient_ && entry.first->pid() == first.pid && region &&
            region->coordinateSpaceSourceContextID == first.contextID) {
          found = entry.first;
          foundRegion = region;
          break;
        }
      }
    }
  }
  KelbPointerClientRef owner = found;
  if (found) {
    if (!settings_->isUnderlappingContentAllowed() && foundRegion->shouldPointerUnderlayContent) owner = nullptr;
    // Above the high speed threshold, only the recorded pair of client and region may keep the
    // pointer. Any other region is cleared for good, so it does not come back by itself when the
    // pointer slows down; the client has to send one again.
    if (hasPointerVelocityCrossedHighThreshold_ &&
        !(owner == highVelocityAllowedPointerClient_ && foundRegion == highVelocityAllowedHoverRegion_)) {
      clientStateForClient(found)->setActiveHoverRegion(nullptr);
      owner = nullptr;
    }
  }
  // Once the system client takes over, the high-speed exception ends, and the earlier client
  // cannot use it to regain the pointer.
  if (!owner) {
    owner = systemPointerClient_;
    highVelocityAllowedPointerClient_ = nullptr;
    highVelocityAllowedHoverRegion_ = nullptr;
  }
  return owner;
}

// May be called at any time. Without an event, or with an event from a window other than the two
// renderers', nothing is drawn, but the handlers are still run.
void KelbPointerController::updatePointerWithOptions(uint64_t options,
                                                     KelbPointerStateUpdateHandlerCollectionRef handlers) {
  // Reports the transitions as finished, so that a client waiting for its region change still gets
  // an answer.
  auto completeAll = [&handlers] {
    if (handlers) handlers->performAllHandlersWithFinished(true, false);
  };
  if (!lastPointerEvent_) {
    completeAll();
    return;
  }
  uint32_t token = lastPointerEventPointerAttributes_.token;
  if (token == 0 || (token != pointerRenderingController_->windowContextID() &&
                     token != systemPointerPortalRenderer_->windowContextID())) {
    completeAll();
    return;
  }
  kelvo::ui::Point position{lastPointerEvent_->doubleValue(kelvo::hid::kHIDEventFieldPointerX),
                            lastPointerEvent_->doubleValue(kelvo::hid::kHIDEventFieldPointerY)};

  KelbPointerClientRef client = owningClient();
  // The former owner's exit timer is stopped, or it would later clear the region of a client that
  // the pointer has already left.
  if (previousPointerClient_ && previousPointerClient_ != client) {
    if (auto previousState = clientStateForClient(previousPointerClient_)) {
      previousState->invalidateAutomaticRegionExitTimer();
    }
  }
  KelbPointerControllerClientStateRef state = clientStateForClient(client);
  pointer::PointerHoverRegionRef region = state ? state->activeHoverRegion() : nullptr;
  auto systemState = clientStateForClient(systemPointerClient_);
  pointer::PointerHoverRegionRef systemRegion = systemState ? systemState->activeHoverRegion() : nullptr;
  // Default region standing in for a missing one, so that the code below can read r and sr without
  // null checks.
  const pointer::PointerHoverRegion empty;
  const pointer::PointerHoverRegion& r = region ? *region : empty;
  const pointer::PointerHoverRegion& sr = systemRegion ? *systemRegion : empty;

  // Runs before the new state is built and may start or stop the exit timer. The region itself is
  // not changed here, so r stays valid for this pass.
  if (state) trackRegionExit(*state, regionHitTest(client, state, region, position));

  bool hidden = pointerIsAutohidden_ || pointerHiddenByEntitledClient_;
  // Autohide takes precedence over speed. A pointer hidden by an entitled client is drawn hidden
  // but still reported as Normal or TooFast.
  int64_t interactionState = pointerIsAutohidden_                      ? pointer::kPointerClientInteractionStateHidden
                             : hasPointerVelocityCrossedHighThreshold_ ? pointer::kPointerClientInteractionStateTooFast
                                                                       : pointer::kPointerClientInteractionStateNormal;

  auto next = KelbMutablePointerState::make();
  next->setModelPointerReferencePosition(position);
  next->setContentBounds(r.contentBounds);
  next->setContentHoverInverseScale(r.contentHoverInverseScale);
  // Must come before chooseMaterialLuminance, which reads the deferral flag this call may set. It
  // may also create the handler collection that is passed to the renderer below.
  const bool underlaying = choosePortalSource(*next, r, sr, client, handlers);
  Transform3D transform = state ? state->transformFromClientContextToDisplay() : Transform3D::zero();
  CheckTransformNotAllZero(transform,
                           "Setting pointerState value from pointerClientState, in "
                           "-_updatePointerWithTransitionCompletion:");
  next->setClientCoordinateSpaceTransformToDisplay(transform);
  next->setPointerAutoHidden(hidden);
  const bool sampling = chooseMaterialLuminance(*next, r, sr, underlaying);
  next->setPointerShape(r.pointerShape);
  next->setPointerSlipValue(r.pointerSlipValue);
  next->setPointerVisualIntensity(r.pointerVisualIntensity);
  next->setContentSlipValue(r.contentSlipValue);
  next->setOverlayEffectStyle(hidden ? 0 : r.overlayEffectStyle);
  next->setPointerUnderlayingContent(underlaying);
  next->setDebugRequestingClientString(client == systemPointerClient_ ? std::string("System Pointer Client")
                                                                      : client->auditToken().bundleIdentifier);
  // Needs the previous state to detect a change of the button, so it runs before that state is
  // replaced.
  updatePressed(*next);

  // The first state is shown without animation, as there is nothing to animate from.
  bool animated = hasSetupPointerState_;
  hasSetupPointerState_ = true;
  // Sampling starts from the luminance shown so far, read before the previous state is
  // overwritten. Values other than 1 and 2 give a seed of 0.
  uint64_t seed = previousPointerState_ ? SeedLevel(previousPointerState_->pointerMaterialLuminance()) : 0;
  systemPointerPortalRenderer_->setSamplingLuma(sampling, seed);
  ryxClientContextController_->setClientInteractionState(interactionState);
  previousPointerState_ = next;
  previousPointerClient_ = client;
  // The transform needs refreshing only while a visible pointer follows a client's region; the
  // system client and a hidden pointer switch the timer off.
  setShouldPeriodicallyRefreshClientTransform(settings_->shouldPeriodicallyRefreshClientTransform() && !hidden &&
                                              client != systemPointerClient_);
  uint64_t rendererOptions = 0;
  if (animated) rendererOptions |= kKelbPointerRenderingOptionAnimated;
  if (options & kKelbPointerUpdateOptionHighFrequency) rendererOptions |= kKelbPointerRenderingOptionHighFrequency;
  pointerRenderingController_->setPointerState(next, rendererOptions, handlers);
  // Done after owner and interaction state have been settled, so this pass still works with the
  // speed from before the press.
  if (isButtonPressDownTransition_) {
    pointer::PointerLogCommon().info("Resetting pointer velocity on button press");
    resetPointerVelocity();
  }
  updateButtonDownRepositionAssertion(underlaying, client);
}

// The system client counts as inside everywhere and therefore never starts an exit timer. Other
// regions are tested in window space, the space of the event position.
int64_t KelbPointerController::regionHitTest(const KelbPointerClientRef& client,
                                             const KelbPointerControllerClientStateRef& state,
                                             const pointer::PointerHoverRegionRef& region, kelvo::ui::Point position) {
  if (client == systemPointerClient_) return kKelbRegionHitTestStateInside;
  if (!region) return kKelbRegionHitTestStateNoRegion;
  // A region without its own hit-test bounds is tested against its content bounds.
  kelvo::ui::Rect bounds = region->hitTestBounds.isEmpty() ? region->contentBounds : region->hitTestBounds;
  Transform3D toWindow = pointerRenderingController_->transformToLocalWindowForCoordinateSpaceTransformToDisplay(
      state->transformFromClientContextToDisplay());
  return toWindow.apply(bounds).contains(position) ? kKelbRegionHitTestStateInside : kKelbRegionHitTestStateOutside;
}

// Acts on the change between two hits. Inside to Outside starts the timer, Outside to Outside lets
// it run on, and every other pair stops it, including NoRegion to Outside for a region the pointer
// has not yet entered.
void KelbPointerController::trackRegionExit(KelbPointerControllerClientState& state, int64_t hit) {
  int64_t previousHit = state.previousPointerEventActiveHoverRegionHitTestState();
  state.setPreviousPointerEventActiveHoverRegionHitTestState(hit);
  if (hit == kKelbRegionHitTestStateOutside && previousHit == kKelbRegionHitTestStateInside) {
    std::weak_ptr<KelbPointerController> weak = weak_from_this();
    state.startAutomaticRegionExitTimerWithDelayInterval(
        settings_->automaticRegionExitDelayInterval(), [weak](KelbPointerControllerClientState& exited) {
          auto self = weak.lock();
          if (!self) return;
          // The region is cleared before the update, so that owningClient no longer finds it and
          // the pointer can pass to another owner.
          exited.invalidateAutomaticRegionExitTimer();
          exited.setActiveHoverRegion(nullptr);
          self->updatePointerWithOptions(0, nullptr);
        });
  } else if (hit != kKelbRegionHitTestStateOutside || previousHit != kKelbRegionHitTestStateOutside) {
    // Only staying outside keeps a running exit timer: the first event back
    // inside ends it, or a pointer that comes back and rests there would
    // lose the region it is over.
    state.invalidateAutomaticRegionExitTimer();
  }
}

// Returns whether the pointer is drawn beneath the client's content. That needs a portal
// collection the renderer still accepts for this client; otherwise the system region's sources are
// used.
bool KelbPointerController::choosePortalSource(KelbMutablePointerState& next, const pointer::PointerHoverRegion& r,
                                               const pointer::PointerHoverRegion& sr, const KelbPointerClientRef& client,
                                               KelbPointerStateUpdateHandlerCollectionRef& handlers) {
  if (r.pointerPortalSourceCollection && r.shouldPointerUnderlayContent &&
      pointerRenderingController_->isValidPointerPortalSourceCollection(*r.pointerPortalSourceCollection, client)) {
    next.setPointerPortalSourceCollection(r.pointerPortalSourceCollection);
    next.setContentMatchMoveSource(r.contentMatchMoveSource);
    focusedOnItem_ = true;
    return true;
  }
  next.setPointerPortalSourceCollection(sr.pointerPortalSourceCollection);
  next.setContentMatchMoveSource(sr.contentMatchMoveSource);
  focusedOnItem_ = false;
  // The pointer was under content and invisible, and now comes out. Its material is held until the
  // shape transition ends, and the flag check keeps a second completion from being chained while
  // one is pending.
  if (previousPointerState_ && previousPointerState_->isPointerUnderlayingContent() &&
      previousPointerState_->pointerVisualIntensity() == 0 && !deferMaterialChanges_) {
    deferMaterialChanges(handlers);
  }
  return false;
}

// Returns whether the luminance is to be sampled from the screen. Only a region that underlays
// content and states its own preference turns sampling off.
bool KelbPointerController::chooseMaterialLuminance(KelbMutablePointerState& next,
                                                    const pointer::PointerHoverRegion& r,
                                                    const pointer::PointerHoverRegion& sr, bool underlaying) {
  // While changes are deferred or the pointer is invisible, the last luminance is kept; the very
  // first state has none and uses 0.
  if (deferMaterialChanges_ || r.pointerVisualIntensity == 0) {
    next.setPointerMaterialLuminance(previousPointerState_ ? previousPointerState_->pointerMaterialLuminance() : 0);
    return true;
  }
  if (underlaying && r.preferredPointerMaterialLuminance != 0) {
    next.setPointerMaterialLuminance(r.preferredPointerMaterialLuminance);
    return false;
  }
  next.setPointerMaterialLuminance(sr.preferredPointerMaterialLuminance);
  return true;
}

// Keeps a short tap visible. With a lockout of 100 ms, a press at 0 and a release at 20 ms still
// show as pressed until the timer fires at 100 ms. A new press is not held back.
void KelbPointerController::updatePressed(KelbMutablePointerState& next) {
  bool down = lastPointerEvent_->integerValue(kelvo::hid::kHIDEventFieldPointerButtonMask) != 0;
  bool previousPressed = previousPointerState_ && previousPointerState_->isPressed();
  if (!down && pointerPressedStateIsLockedOut_) {
    next.setPressed(previousPressed);
    return;
  }
  next.setPressed(down);
  if (down == previousPressed) return;
  // Each change of the shown state starts the lockout again, replacing the running timer.
  pointerPressedStateIsLockedOut_ = true;
  if (pointerUnpressedStateIsLockedOut_) pointerUnpressedStateIsLockedOut_->invalidate();
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  pointerUnpressedStateIsLockedOut_ =
      kelvo::Timer::scheduled(settings_->tapToClickButtonDownTime(), false, [weak](kelvo::Timer&) {
        auto self = weak.lock();
        if (!self) return;
        // Flag and timer are reset before the update, since the update must let the release
        // through and may store a new timer in the same field.
        self->pointerPressedStateIsLockedOut_ = false;
        self->pointerUnpressedStateIsLockedOut_ = nullptr;
        bool nowDown = self->lastPointerEvent_ &&
                       self->lastPointerEvent_->integerValue(kelvo::hid::kHIDEventFieldPointerButtonMask) != 0;
        bool shown = self->previousPointerState_ && self->previousPointerState_->isPressed();
        // Updates only if the button changed unseen during the lockout, so the sequence ends once
        // shown and real state agree.
        if (nowDown != shown) self->updatePointerWithOptions(0, nullptr);
      });
}

void KelbPointerController::deferMaterialChanges(KelbPointerStateUpdateHandlerCollectionRef& handlers) {
  deferMaterialChanges_ = true;
  pointer::PointerLogMaterial().debug("Deferring material changes");
  // The collection is passed by reference, so one created here reaches the renderer through the
  // caller. Without it nothing would end the deferral.
  if (!handlers) handlers = KelbPointerStateUpdateHandlerCollection::make();
  // An existing completion is wrapped, not replaced, and is called last, even if the controller is
  // gone by then.
  TransitionCompletion previous = handlers->shapeTransitionCompletion();
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  handlers->setShapeTransitionCompletion([weak, previous](bool finished, bool retargeted) {
    if (auto self = weak.lock()) {
      pointer::PointerLogMaterial().debug("Resuming material changes");
      // Must be cleared before the update, or chooseMaterialLuminance would keep the old luminance
      // once more.
      self->deferMaterialChanges_ = false;
      self->updatePointerWithOptions(0, nullptr);
    }
    if (previous) previous(finished, retargeted);
  });
}

}  // namespace nimreld
