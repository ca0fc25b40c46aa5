// When the pointer hides and shows: autohide, provisional unhide on a
// resting touch, client requests and the service keep-alive.
#include <cmath>

#include "kelvo/pointer/PointerFramework.h"
#include "kelvo/ui/Geometry.h"
#include "nimreld/KelbPointerController.h"

namespace nimreld {

using kelvo::hid::HIDEventRef;
using kelvo::pointer::PointerEventAttributes;
using kelvo::pointer::PointerLogAutohide;
using kelvo::pointer::PointerLogCommon;
namespace pointer = kelvo::pointer;

// Decides whether an event shows deliberate use rather than a finger merely resting. The tests run
// from cheapest to broadest: event type, motion, button mask, then child events. A resting finger
// with zero motion, an unchanged mask and none of the listed children yields false, and so does a
// null or non-pointer event.
bool IsDefinitiveInteraction(const HIDEventRef& event, const PointerEventAttributes* attributes,
                             const HIDEventRef& previousEvent) {
  if (!event || event->type() != kelvo::hid::kHIDEventTypePointer) return false;
  // Motion on one axis is enough, so (0, 2.5) counts. Attributes may be null, in which case the
  // motion test is skipped and the later tests decide.
  if (attributes && (!kelvo::ui::FloatIsZero(attributes->acceleratedRelativePositionX) ||
                     !kelvo::ui::FloatIsZero(attributes->acceleratedRelativePositionY))) {
    return true;
  }
  // A changed button mask counts; an unchanged one still leaves the child
  // events to decide (a tap can arrive as a button child alone).
  if (previousEvent && event->integerValue(kelvo::hid::kHIDEventFieldPointerButtonMask) !=
                           previousEvent->integerValue(kelvo::hid::kHIDEventFieldPointerButtonMask)) {
    return true;
  }
  // One matching child settles it. Other child types are passed over without ending the search,
  // since a later sibling may still match.
  for (const HIDEventRef& child : event->children()) {
    switch (child->type()) {
      case kelvo::hid::kHIDEventTypeButton:
      case kelvo::hid::kHIDEventTypeTranslation:
      case kelvo::hid::kHIDEventTypeRotation:
      case kelvo::hid::kHIDEventTypeScroll:
      case kelvo::hid::kHIDEventTypeScale:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Hides the pointer and ends whatever show or hide was pending. The timers and the provisional
// flag are cleared even if the pointer is already hidden, so a delayed unhide started earlier
// cannot bring it back after this request.
void KelbPointerController::hidePointerForReason(const std::string& reason) {
  cancelAutohideTimer();
  cancelDelayedUnhideTimer();
  cancelProvisionalPromotionTimer();
  isProvisionallyVisible_ = false;
  if (pointerIsAutohidden_) return;
  PointerLogAutohide().notice("Hiding pointer: %{public}s", reason);
  // Set before the update call so that code reached from it already sees the new state.
  pointerIsAutohidden_ = true;
  auto handlers = KelbPointerStateUpdateHandlerCollection::make();
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  // The completion holds only a weak reference, so a running transition does not keep the
  // controller alive. Hover regions are dropped once the pointer has finished hiding; a retargeted
  // transition means another visibility change took over, so they are left alone.
  handlers->setVisibilityTransitionCompletion([weak](bool, bool retargeted) {
    auto self = weak.lock();
    if (self && !retargeted) self->invalidateHoverRegionsForAllPointerClientsExcludingPointerClient(nullptr, nullptr);
  });
  updatePointerWithOptions(0, handlers);
}

// Shows the pointer again but does not arm the autohide timer. Callers that want it to hide later
// must call restartAutohideTimer() themselves; the delayed unhide path starts the provisional
// promotion timer instead.
void KelbPointerController::unhidePointerForReason(const std::string& reason) {
  cancelDelayedUnhideTimer();
  if (!pointerIsAutohidden_) return;
  PointerLogAutohide().notice("Unhiding pointer: %{public}s", reason);
  pointerIsAutohidden_ = false;
  updatePointerWithOptions(0, nullptr);
}

// Replaces any running countdown, so each call measures the full delay from now. With the
// accessibility setting off, the old timer is still cancelled and no new one starts, which leaves
// the pointer visible.
void KelbPointerController::restartAutohideTimer() {
  cancelAutohideTimer();
  if (!kelvo::ui::AccessibilitySettings::shared().pointerAutoHideEnabled) return;
  // The device is judged from the stored last pointer event, not from an argument, so that state
  // decides which of the four durations applies: trackpad or mouse, each with a focused and an
  // unfocused value.
  bool trackpad = IsTrackpadPointerEvent(lastPointerEvent_, &lastPointerEventPointerAttributes_);
  double duration = trackpad ? (focusedOnItem_ ? settings_->autohideDurationForFocusedPointer()
                                               : settings_->autohideDurationForSystemPointer())
                             : (focusedOnItem_ ? settings_->autohideDurationForFocusedPointerMouse()
                                               : settings_->autohideDurationForSystemPointerMouse());
  std::string reason = trackpad ? "autohide after delay for trackpad" : "autohide after delay for mouse";
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  autohidePointerTimer_ = kelvo::Timer::scheduled(duration, false, [weak, reason](kelvo::Timer&) {
    if (auto self = weak.lock()) self->hidePointerForReason(reason);
  });
}

void KelbPointerController::cancelAutohideTimer() {
  if (autohidePointerTimer_) autohidePointerTimer_->invalidate();
  autohidePointerTimer_ = nullptr;
}

// Arms the unhide for a finger that touches the trackpad without doing anything definite yet. An
// already running timer is kept rather than restarted, so repeated finger-down events do not keep
// pushing the unhide back. Without a keep-alive client nothing is scheduled.
void KelbPointerController::startDelayedUnhideTimer() {
  if (delayedPointerUnhideTimer_ || !pointerClientToWantsServiceKeepAliveMap_) return;
  PointerLogAutohide().info("Starting delayed unhide timer");
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  delayedPointerUnhideTimer_ =
      kelvo::Timer::scheduled(settings_->delayBeforeUnhidingOnTrackpadTouchDown(), false, [weak](kelvo::Timer&) {
        auto self = weak.lock();
        // Something else may have shown the pointer during the delay; then it must not be marked
        // provisional, or the next touch-up would hide it.
        if (!self || !self->pointerIsAutohidden_) return;
        self->unhidePointerForReason("provisional unhide after delay");
        self->startProvisionalPromotionTimer();
        // From here until promotion, lifting the finger without a definitive interaction hides the
        // pointer again.
        self->isProvisionallyVisible_ = true;
      });
}

void KelbPointerController::cancelDelayedUnhideTimer() {
  if (delayedPointerUnhideTimer_) delayedPointerUnhideTimer_->invalidate();
  delayedPointerUnhideTimer_ = nullptr;
}

void KelbPointerController::startProvisionalPromotionTimer() {
  PointerLogAutohide().info("Starting provisional promotion timer");
  if (provisionalPromotionTimer_) provisionalPromotionTimer_->invalidate();
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  provisionalPromotionTimer_ = kelvo::Timer::scheduled(0.095, false, [weak](kelvo::Timer&) {
    auto self = weak.lock();
    // A pointer hidden in the meantime has nothing to promote.
    if (!self || self->pointerIsAutohidden_) return;
    self->isProvisionallyVisible_ = false;
    PointerLogAutohide().info("Promoting to visible based on touch duration");
  });
}

void KelbPointerController::cancelProvisionalPromotionTimer() {
  if (provisionalPromotionTimer_) provisionalPromotionTimer_->invalidate();
  provisionalPromotionTimer_ = nullptr;
}

// Turns touch and mouse events into hide, show or timer changes. Trackpad touch-up is tested
// before finger-down, so an event flagged as both is handled as a touch-up. Mouse events matter
// only when definitive, and trackpad events with neither flag change nothing.
void KelbPointerController::updatePointerHiddenStateForTouchUp(bool touchUp, bool fingerDown,
                                                               const HIDEventRef& event,
                                                               const PointerEventAttributes& attributes,
                                                               const HIDEventRef& previousEvent) {
  bool trackpad = IsTrackpadPointerEvent(event, &attributes);
  bool definitive = IsDefinitiveInteraction(event, &attributes, previousEvent);
  if (trackpad && touchUp) {
    if (definitive) {
      isProvisionallyVisible_ = false;
      cancelProvisionalPromotionTimer();
      cancelDelayedUnhideTimer();
      // Does nothing if the pointer is already visible, which is why the autohide countdown is
      // restarted separately below.
      unhidePointerForReason("tap-to-click");
      restartAutohideTimer();
    } else if (isProvisionallyVisible_) {
      hidePointerForReason("touch-up while pointer provisionally visible");
    } else {
      restartAutohideTimer();
    }
  } else if (trackpad && fingerDown) {
    // While a finger is down the pointer must not time out. The countdown starts again at
    // touch-up.
    cancelAutohideTimer();
    if (definitive) {
      if (isProvisionallyVisible_) PointerLogAutohide().info("Trackpad interaction determined definitive");
      isProvisionallyVisible_ = false;
      cancelProvisionalPromotionTimer();
      cancelDelayedUnhideTimer();
      unhidePointerForReason("definitive trackpad interaction");
    } else if (pointerIsAutohidden_) {
      startDelayedUnhideTimer();
    }
  } else if (!trackpad && attributes.source == pointer::kPointerEventSourceMouse && definitive) {
    // A mouse has no touch-up to start the countdown, so each definitive event shows the pointer
    // and restarts the delay.
    unhidePointerForReason("mouse interaction");
    restartAutohideTimer();
  }
}

// Brings a hidden pointer back so that the new size can be seen, then lets it time out as usual. A
// visible pointer keeps its current countdown.
void KelbPointerController::handleAccessibilityPointerSizePreferencesDidChange() {
  if (!pointerIsAutohidden_) return;
  unhidePointerForReason("AX Preferences Change");
  restartAutohideTimer();
}

// Recomputes the flag from all client states instead of adjusting it, so one client withdrawing
// its assertion does not clear the flag while another still asserts.
void KelbPointerController::updatePointerHiddenByEntitledClients() {
  pointerHiddenByEntitledClient_ = false;
  for (const auto& [key, entry] : pointerClientToClientStateMap_) {
    if (entry.second->isAssertingPointerHidden()) pointerHiddenByEntitledClient_ = true;
  }
}

// Matches the transaction to the keep-alive map, which is engaged only while at least one client
// wants the service alive. It acts only when the two disagree: the first client opens the
// transaction, the departure of the last one hides the pointer and then releases it. Further
// clients in between change nothing.
void KelbPointerController::updateServiceKeepAlive() {
  if (!pointerClientToWantsServiceKeepAliveMap_ && transaction_) {
    hidePointerForReason("no service keep-alives");
    transaction_ = nullptr;
  } else if (pointerClientToWantsServiceKeepAliveMap_ && !transaction_) {
    transaction_ = kelvo::services::KeepAliveTransaction::open("client requested keep alive assertion");
    PointerLogCommon().notice("Asserting nimreld active.");
  }
}

// Checks whether the client may hide the pointer for the given reason, then hides it through the
// same path as the timers. Text input and accessibility need the entitlement; a client request
// instead needs the caller's pid to match the front hit-test context. Every refusal returns from
// the switch, so hideReason is set by the time it is used.
void KelbPointerController::ryxClientContextControllerAutohidePointerForReason(KelbRYXClientController&,
                                                                               int64_t reason,
                                                                               const KelbPointerClientRef& client) {
  const char* hideReason = nullptr;
  switch (reason) {
    case pointer::kPointerAutohideReasonUnknown:
      PointerLogCommon().info("Ignoring autohide pointer request for unknown reason");
      return;
    case pointer::kPointerAutohideReasonTextInput:
      if (!client->auditToken().hasEntitlement(kAutohidePointerEntitlement)) {
        PointerLogCommon().info("Ignoring text input autohide pointer request because missing entitlement (%@)",
                                kAutohidePointerEntitlement);
        return;
      }
      hideReason = "text input";
      break;
    case pointer::kPointerAutohideReasonClientRequest: {
      // Only the process under the pointer may hide it; with no hit-test
      // context there is nobody under the pointer.
      if (lastPointerHitTestContexts_.empty()) {
        PointerLogCommon().info("Ignoring autohide pointer request because no clientContext is under the pointer");
        return;
      }
      const pointer::HitTestClientContext& context = lastPointerHitTestContexts_.front();
      if (context.pid != client->pid()) {
        PointerLogCommon().info(
            "Ignoring autohide pointer request because clientContext (%{public}@) pid (%d) != auditToken (%@) pid (%d)",
            context.description(), context.pid, client->auditToken().description(), client->pid());
        return;
      }
      hideReason = "client request";
      break;
    }
    case pointer::kPointerAutohideReasonAccessibility:
      if (!client->auditToken().hasEntitlement(kAutohidePointerEntitlement)) {
        PointerLogCommon().info("Ignoring accessibility autohide pointer request because missing entitlement (%@)",
                                kAutohidePointerEntitlement);
        return;
      }
      hideReason = "accessibility";
      break;
    default:
      return;  // negative and unknown codes: silently
  }
  PointerLogCommon().info("Autohiding pointer from client request for reason: %lu", static_cast<uint64_t>(reason));
  hidePointerForReason(hideReason);
}

// Records whether the client has any reason at all, not which ones: {1, 3} asserts hiding and an
// empty set withdraws it. The combined flag must be recomputed before the pointer update that
// follows.
void KelbPointerController::ryxClientContextControllerSetPointerPersistentlyHiddenForReasons(
    KelbRYXClientController&, const std::set<int64_t>& reasons, const KelbPointerClientRef& client) {
  stateCreatingIfNeeded(client)->setAssertingPointerHidden(!reasons.empty());
  updatePointerHiddenByEntitledClients();
  updatePointerWithOptions(0, nullptr);
}

// Adds or removes the client and passes on only real changes. A second request from the same
// client fails to insert, and a withdrawal by a client that never asked erases nothing, so neither
// reaches updateServiceKeepAlive().
void KelbPointerController::ryxClientContextControllerSetWantsServiceKeepAlive(KelbRYXClientController&,
                                                                               bool wantsKeepAlive,
                                                                               const KelbPointerClientRef& client) {
  bool changed = false;
  if (wantsKeepAlive) {
    if (!pointerClientToWantsServiceKeepAliveMap_) pointerClientToWantsServiceKeepAliveMap_.emplace();
    changed = pointerClientToWantsServiceKeepAliveMap_->emplace(client.get(), client).second;
  } else if (pointerClientToWantsServiceKeepAliveMap_) {
    changed = pointerClientToWantsServiceKeepAliveMap_->erase(client.get()) > 0;
    // An empty map is dropped altogether, because other code here tests only whether the map
    // exists.
    if (pointerClientToWantsServiceKeepAliveMap_->empty()) pointerClientToWantsServiceKeepAliveMap_.reset();
  }
  if (changed) updateServiceKeepAlive();
}

}  // namespace nimreld
