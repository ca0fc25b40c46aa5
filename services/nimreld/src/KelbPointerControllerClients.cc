// Pointer clients, their hover regions and the transforms of those regions.
#include "kelvo/ui/GroupCompletion.h"
#include "kelvo/ui/LayerTransforms.h"
#include "nimreld/KelbInternalConsistency.h"
#include "nimreld/KelbPointerController.h"

namespace nimreld {

namespace pointer = kelvo::pointer;
using kelvo::ui::Transform3D;

// Turns client events into changes of the per-client state map and the cached owner fields, then
// has updatePointerWithOptions work the pointer out again from what is left. A new hover region
// can take effect late: its transform may have to be fetched on a background queue, and the region
// is stored once the answer is back, provided no newer request has raised the state's generation
// number. The periodic refresh repeats that fetch for the last owning client, using one-shot
// timers. Portal and match-move requests pass straight to the rendering controller. Adding a
// client needs no work here, since stateCreatingIfNeeded supplies the state when a region arrives.
void KelbPointerController::ryxClientContextControllerDidAddPointerClient(KelbRYXClientController&,
                                                                          const KelbPointerClientRef&) {}

// Everything that still refers to the client is dropped before the pointer is recomputed, so that
// owningClient cannot choose it again and the update does not treat it as the previous owner.
void KelbPointerController::ryxClientContextControllerDidRemovePointerClient(KelbRYXClientController&,
                                                                             const KelbPointerClientRef& client) {
  pointerRenderingController_->invalidateEffectSourcesForPointerClient(client);
  if (auto state = clientStateForClient(client)) {
    // The exit timer is stopped before the map entry goes, because its callback would otherwise
    // still clear the region and force another pointer update.
    state->invalidateAutomaticRegionExitTimer();
    pointerClientToClientStateMap_.erase(client.get());
    updatePointerHiddenByEntitledClients();
  }
  // The system cursor context belongs to the client that set it: a later
  // process reusing its id must not inherit it.
  if (systemCursorInteractionContextSetter_ == client.get()) {
    systemCursorInteractionContext_.reset();
    systemCursorInteractionContextSetter_ = nullptr;
  }
  if (previousPointerClient_ == client) previousPointerClient_ = nullptr;
  if (highVelocityAllowedPointerClient_ == client) {
    highVelocityAllowedPointerClient_ = nullptr;
    highVelocityAllowedHoverRegion_ = nullptr;
  }
  // Runs after all owner fields are cleared; if the removed client held the pointer, this pass
  // hands it to another matching client or to the system client.
  updatePointerWithOptions(0, nullptr);
  // The keep-alive is re-evaluated only if this client had an entry. An emptied map is reset, so
  // an absent map and a map without entries do not exist side by side.
  if (pointerClientToWantsServiceKeepAliveMap_ && pointerClientToWantsServiceKeepAliveMap_->erase(client.get()) > 0) {
    if (pointerClientToWantsServiceKeepAliveMap_->empty()) pointerClientToWantsServiceKeepAliveMap_.reset();
    updateServiceKeepAlive();
  }
}

// The region is not active when this returns, unless the transform is available at once. The
// generation is raised before the lookup starts, so of two quick calls only the later one is
// installed: with generations 5 and 6 pending, the answer for 5 finds 6 and reports Superseded to
// its own completion.
void KelbPointerController::ryxClientContextControllerDidUpdateHoverRegion(
    KelbRYXClientController&, const pointer::PointerHoverRegionRef& region, const KelbPointerClientRef& client,
    ErrorCompletion transitionCompletion) {
  KelbPointerControllerClientStateRef state = stateCreatingIfNeeded(client);
  uint64_t generation = state->hoverRegionGenerationID() + 1;
  state->setHoverRegionGenerationID(generation);
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  // The callback holds the client state itself but the controller only weakly, so a pending lookup
  // does not keep the controller alive.
  getTransformForHoverRegion(region, [weak, state, generation, region, transitionCompletion](Transform3D transform) {
    if (state->hoverRegionGenerationID() != generation) {
      if (transitionCompletion) {
        transitionCompletion(
            kelvo::services::ServiceError{kKelbPointerControllerErrorDomain, kKelbPointerControllerErrorSuperseded});
      }
      return;
    }
    auto self = weak.lock();
    if (!self) return;
    state->setTransformFromClientContextToDisplay(transform);
    state->setActiveHoverRegion(region);
    // Forgets the hit result of the old region. If Inside were left over, a pointer outside the
    // new region would look as if it had just left it, and trackRegionExit would start the exit
    // timer.
    state->setPreviousPointerEventActiveHoverRegionHitTestState(kKelbRegionHitTestStateNoRegion);
    state->invalidateAutomaticRegionExitTimer();
    // Joins the two renderer transitions into one answer to the client. The flags are ignored, so
    // an interrupted transition is also reported without an error.
    auto group = kelvo::ui::GroupCompletion::make([transitionCompletion](bool, bool) {
      if (transitionCompletion) transitionCompletion(std::nullopt);
    });
    auto handlers = KelbPointerStateUpdateHandlerCollection::make();
    handlers->setPortalSourceTransitionCompletion(group->subCompletion("portalSourceTransition"));
    handlers->setContentMatchMoveSourceTransitionCompletion(group->subCompletion("contentMatchMoveSource"));
    // Sealed after both sub-completions exist, and before the update, which may run the handlers
    // at once when there is nothing to render.
    group->seal();
    self->updatePointerWithOptions(0, handlers);
  });
}

std::optional<pointer::PointerPortalSourceCollection>
KelbPointerController::ryxClientContextControllerCreatePointerPortalSourceCollection(
    KelbRYXClientController&, const KelbPointerClientRef& client) {
  return pointerRenderingController_->createPointerPortalSourceCollectionForClient(client);
}

void KelbPointerController::ryxClientContextControllerInvalidatePointerPortalSourceCollection(
    KelbRYXClientController&, const pointer::PointerPortalSourceCollection& collection,
    const KelbPointerClientRef& client) {
  pointerRenderingController_->invalidatePointerPortalSourceCollection(collection, client);
}

std::optional<pointer::MatchMoveSource> KelbPointerController::ryxClientContextControllerCreateContentMatchMoveSource(
    KelbRYXClientController&, const KelbPointerClientRef& client) {
  return pointerRenderingController_->createContentMatchMoveSourceForClient(client);
}

void KelbPointerController::ryxClientContextControllerInvalidateContentMatchMoveSource(
    KelbRYXClientController&, const pointer::MatchMoveSource& source, const KelbPointerClientRef& client) {
  pointerRenderingController_->invalidateContentMatchMoveSource(source, client);
}

// The setter is kept next to the context so that removing that client, and not some other one,
// clears it. A later call from any client replaces both.
void KelbPointerController::ryxClientContextControllerDidSetSystemCursorInteractionContextID(
    KelbRYXClientController&, uint32_t contextID, int32_t pid, const KelbPointerClientRef& client) {
  systemCursorInteractionContext_ = pointer::HitTestClientContext{pid, contextID};
  systemCursorInteractionContextSetter_ = client.get();
}

// The completion can run in two ways: before this returns, with the identity, when there is no
// region or one of its source ids is 0; otherwise later, on the main queue. Callers must therefore
// set up their own state before calling.
void KelbPointerController::getTransformForHoverRegion(const pointer::PointerHoverRegionRef& region,
                                                       std::function<void(Transform3D)> completion) {
  if (!region || region->coordinateSpaceSourceContextID == 0 || region->coordinateSpaceSourceLayerRenderID == 0) {
    completion(Transform3D::identity());
    return;
  }
  // One serial queue is created on first use and then kept, so lookups run one at a time in the
  // order they were asked for.
  if (!transformUpdateQueue_) {
    transformUpdateQueue_ = kelvo::DispatchQueue::serial("com.velmor.nimreld.KelbPointerController.transformUpdateQueue");
    transformUpdateQueue_->setPriority(47);
  }
  uint32_t context = region->coordinateSpaceSourceContextID;
  uint64_t layer = region->coordinateSpaceSourceLayerRenderID;
  transformUpdateQueue_->async([context, layer, completion] {
    Transform3D answer = kelvo::ui::LayerTransformToDisplay(context, layer);
    // The answer goes back to the main queue because the completions change controller and client
    // state.
    kelvo::DispatchQueue::main()->async([answer, completion] {
      CheckTransformNotAllZero(answer, "LayerTransformToDisplay(contextID, layerRenderID)");
      completion(answer);
    });
  });
}

// Turning this on while a lookup is in flight starts no timer, since that lookup arms one when it
// ends. Turning it off cancels a waiting timer; a lookup in flight sees the cleared flag and drops
// its answer.
void KelbPointerController::setShouldPeriodicallyRefreshClientTransform(bool refresh) {
  if (refresh == shouldPeriodicallyRefreshClientTransform_) return;
  shouldPeriodicallyRefreshClientTransform_ = refresh;
  if (refresh) {
    if (!periodicClientTransformRefreshTimer_ && !isPerformingPeriodicClientTransformRefresh_) {
      beginPeriodicClientTransformRefreshTimer();
    }
  } else if (periodicClientTransformRefreshTimer_) {
    periodicClientTransformRefreshTimer_->invalidate();
    periodicClientTransformRefreshTimer_ = nullptr;
  }
}

void KelbPointerController::beginPeriodicClientTransformRefreshTimer() {
  double interval = settings_->periodicClientTransformRefreshInterval();
  // Written as a negated comparison so that NaN is refused along with zero, negative and
  // vanishingly small intervals. No timer then exists and no refresh takes place.
  if (!(interval > 1.1920928955078125e-7)) return;
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  // Not repeating: the next timer is armed when the lookup has ended, so a slow lookup lengthens
  // the period instead of piling up requests.
  periodicClientTransformRefreshTimer_ = kelvo::Timer::scheduled(interval, false, [weak](kelvo::Timer&) {
    if (auto self = weak.lock()) self->handlePeriodicRefreshTimerAction();
  });
}

void KelbPointerController::handlePeriodicRefreshTimerAction() {
  if (periodicClientTransformRefreshTimer_) periodicClientTransformRefreshTimer_->invalidate();
  periodicClientTransformRefreshTimer_ = nullptr;
  if (isPerformingPeriodicClientTransformRefresh_ || !shouldPeriodicallyRefreshClientTransform_ || !lastPointerEvent_) {
    return;
  }
  // Must be set before the lookup, whose completion may run immediately and clears the flag again.
  isPerformingPeriodicClientTransformRefresh_ = true;
  KelbPointerControllerClientStateRef state = previousPointerClient_ ? clientStateForClient(previousPointerClient_) : nullptr;
  pointer::PointerHoverRegionRef region = state ? state->activeHoverRegion() : nullptr;
  // Remembered so that a region change during the lookup wins: if this reads 4 and a new region
  // raises it to 5, the late transform belongs to the old region and is discarded.
  uint64_t generation = state ? state->hoverRegionGenerationID() : 0;
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  getTransformForHoverRegion(region, [weak, state, generation](Transform3D transform) {
    auto self = weak.lock();
    if (!self) return;
    if (self->shouldPeriodicallyRefreshClientTransform_ && (!state || state->hoverRegionGenerationID() == generation)) {
      // Without a state the comparison is against zero. The lookup got no region and answered with
      // the identity, which differs, so the pointer is updated on such a tick.
      Transform3D current = state ? state->transformFromClientContextToDisplay() : Transform3D::zero();
      if (transform != current) {
        if (state) state->setTransformFromClientContextToDisplay(transform);
        self->updatePointerWithOptions(0, nullptr);
      }
    }
    // Cleared after the update above, which may itself turn the refresh on or off. While the flag
    // is set no timer is started there, and the check below then arms one if the refresh is still
    // wanted.
    self->isPerformingPeriodicClientTransformRefresh_ = false;
    if (self->shouldPeriodicallyRefreshClientTransform_ && !self->periodicClientTransformRefreshTimer_) {
      self->beginPeriodicClientTransformRefreshTimer();
    }
  });
}

// Clears the regions of other clients but does not recompute the pointer. The system client keeps
// its region, and so does a client whose active region equals a non-null region argument.
void KelbPointerController::invalidateHoverRegionsForAllPointerClientsExcludingPointerClient(
    const KelbPointerClientRef& client, const pointer::PointerHoverRegionRef& region) {
  for (auto& [key, entry] : pointerClientToClientStateMap_) {
    if (entry.first == client || entry.first == systemPointerClient_) continue;
    if (region && entry.second->activeHoverRegion() == region) continue;
    entry.second->setActiveHoverRegion(nullptr);
  }
}

}  // namespace nimreld
