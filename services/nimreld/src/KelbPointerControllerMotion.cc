// After the finger lifts: the glide with its deceleration target lookup,
// and recentering on the focused region (after lift-off, after mouse
// movement, and the button-down reposition assertion).
#include <algorithm>
#include <cmath>

#include "kelvo/foundation/Format.h"
#include "kelvo/pointer/PointerFramework.h"
#include "nimreld/KelbInternalConsistency.h"
#include "nimreld/KelbPointerController.h"

namespace nimreld {

namespace pointer = kelvo::pointer;
using kelvo::pointer::ContextRelativePoint;
using kelvo::pointer::HitTestClientContext;
using kelvo::pointer::MousePointerService;
using kelvo::ui::Point;
using kelvo::ui::Transform3D;

// Decides where the pointer goes once direct movement has ended. A glide is first sent to the
// platform with a computed end point and a decay rate; a hit test at that point then finds a
// client, which may offer a better target, and the glide is redirected there. These steps are
// asynchronous, so each rechecks the finger state and the lookup generation before it acts.
// Recentering takes the middle of the active hover region, converted to window coordinates, and
// either moves the pointer there with an animation or registers it as the position for a button
// press.
double KelbPointerController::decelerationRate() const {
  // Without device preferences the factor is 1, which gives a rate of about 0.98007.
  double a = globalDevicePreferences_ ? double(globalDevicePreferences_->pointerAccelerationFactor) : 1.0;
  return 0.00192151 * std::pow(a, 4) - 0.0120353 * std::pow(a, 3) + 0.0237803 * a * a - 0.025559 * a + 0.991966;
}

// Returns true once a glide has been handed to the platform. The target lookup started at the end
// may still change where it stops.
bool KelbPointerController::performDecelerationAnimationWithPointerParentEvent(const kelvo::hid::HIDEventRef& event,
                                                                               const kelvo::hid::HIDEventRef& previous) {
  bool enabled = settings_->isDecelerationEnabled() && kelvo::ui::AccessibilitySettings::shared().pointerInertiaEnabled;
  Point v = pointerVelocity_;
  double threshold = settings_->minimumVelocityThresholdForDeceleration();
  // Compares squares to avoid a root. A speed equal to the threshold does not glide: with a
  // threshold of 100, a velocity of (60, 80) gives 10000 <= 10000 and returns false.
  if (!enabled || !kelvo::ui::AllFinite(v) || v.x * v.x + v.y * v.y <= threshold * threshold) return false;
  // Only a rate strictly between 0 and 1 slows the pointer down; anything
  // else would divide by zero or speed it up.
  double r = decelerationRate();
  if (!(r > 0 && r < 1)) return false;
  Point p{event->doubleValue(kelvo::hid::kHIDEventFieldPointerX), event->doubleValue(kelvo::hid::kHIDEventFieldPointerY)};
  if (!kelvo::ui::AllFinite(p)) return false;
  uint32_t context = pointerRenderingController_->windowContextID();
  auto& mouse = MousePointerService::shared();
  // Carries the pointer on by one event interval at the current velocity, so that it does not
  // stall at lift-off: 500 per second over 0.008 s adds 4. Equal timestamps would add nothing, so
  // they skip the extra move.
  if (previous && previous->timestamp() != event->timestamp()) {
    double dt = HIDTicksToSeconds(event->timestamp()) - HIDTicksToSeconds(previous->timestamp());
    p = {p.x + v.x * dt, p.y + v.y * dt};
    mouse.setContextRelativePointerPosition({p, context}, std::nullopt, std::nullopt, -1);
  }
  // Velocity is per second, so dividing by 1000 gives the step for one millisecond. Shrinking by r
  // each millisecond, the steps add up to r + r² + ... = r / (1 - r). With r near 0.98007 that
  // factor is about 49.2, so 1000 per second glides about 49 units further.
  Point projected{p.x + v.x / 1000 * r / (1 - r), p.y + v.y / 1000 * r / (1 - r)};
  mouse.setContextRelativePointerPosition(ContextRelativePoint{projected, context}, ContextRelativePoint{v, context},
                                          std::nullopt, r, -1);
  if (settings_->isDecelerationTargetLookupEnabled()) {
    // Raised for each lookup, so answers that belong to an earlier glide no longer match and are
    // ignored.
    uint64_t generation = ++decelerationLookupGenerationID_;
    std::optional<std::vector<HitTestClientContext>> additional;
    // Adds the system cursor context to the hit test, so that it can appear in the results and be
    // given priority there.
    if (systemCursorInteractionContext_) additional = std::vector<HitTestClientContext>{*systemCursorInteractionContext_};
    std::weak_ptr<KelbPointerController> weak = weak_from_this();
    mouse.getHitTestContextsAtPoint(
        {projected, context}, additional, std::nullopt,
        [weak, projected, p, v, generation](std::vector<HitTestClientContext> contexts, std::vector<Point> locations) {
          if (auto self = weak.lock()) {
            self->adjustDecelerationTargetForProjectedPosition(projected, p, v, std::move(contexts),
                                                               std::move(locations), generation);
          }
        });
  }
  return true;
}

// Picks the context to ask. The system cursor context goes first if it was hit; if it yields no
// target, the method runs again with that entry removed. For [A, S, B] with S as the system
// context, S is asked, then A; B is not asked.
void KelbPointerController::adjustDecelerationTargetForProjectedPosition(Point projected, Point liftOff, Point v,
                                                                         std::vector<HitTestClientContext> contexts,
                                                                         std::vector<Point> locations,
                                                                         uint64_t generation) {
  // The finger may have come down again, or a new glide may have begun, while the hit test was
  // running. Moving the pointer then would fight the user.
  if (isFingerDown_ || generation != decelerationLookupGenerationID_) return;
  // The two lists come from the platform: use only the entries both have.
  size_t count = std::min(contexts.size(), locations.size());
  contexts.resize(count);
  locations.resize(count);
  if (count == 0) return;
  if (systemCursorInteractionContext_) {
    auto it = std::find(contexts.begin(), contexts.end(), *systemCursorInteractionContext_);
    if (it != contexts.end()) {
      size_t i = static_cast<size_t>(it - contexts.begin());
      // Context and location are copied out before the erase, which shifts or destroys the
      // elements they come from. Both lists lose the same index, so they stay paired.
      HitTestClientContext context = contexts[i];
      Point location = locations[i];
      contexts.erase(contexts.begin() + i);
      locations.erase(locations.begin() + i);
      std::weak_ptr<KelbPointerController> weak = weak_from_this();
      adjustDecelerationTargetForProjectedPosition(
          projected, liftOff, v, context, location, generation,
          [weak, projected, liftOff, v, contexts, locations, generation](bool handled) {
            // Each retry has one entry less, and an empty list returns early, so the recursion
            // ends even if the context was listed more than once.
            auto self = weak.lock();
            if (self && !handled) {
              self->adjustDecelerationTargetForProjectedPosition(projected, liftOff, v, contexts, locations,
                                                                 generation);
            }
          });
      return;
    }
  }
  // Last attempt, hence no completion: if this context has no better target, the glide simply
  // keeps its projected end.
  adjustDecelerationTargetForProjectedPosition(projected, liftOff, v, contexts.front(), locations.front(), generation,
                                               nullptr);
}

// Asks one client for a better end point. The completion, if given, receives true when the glide
// was redirected and false when the caller may try another context; early exits call it before
// this returns.
void KelbPointerController::adjustDecelerationTargetForProjectedPosition(Point projected, Point liftOff, Point v,
                                                                         const HitTestClientContext& context,
                                                                         Point location, uint64_t generation,
                                                                         std::function<void(bool)> completion) {
  auto finish = [&completion](bool handled) {
    if (completion) completion(handled);
  };
  if (isFingerDown_ || generation != decelerationLookupGenerationID_) return finish(false);
  KelbPointerClientRef client;
  // The hit test knows processes and not clients, so the first map entry with the same pid is
  // taken. Without one there is nobody to ask.
  for (const auto& [key, entry] : pointerClientToClientStateMap_) {
    if (entry.first->pid() == context.pid) {
      client = entry.first;
      break;
    }
  }
  if (!client) return finish(false);
  double r = decelerationRate();
  double resolution = settings_->decelerationTargetLookupResolution();
  double cone = settings_->decelerationTargetLookupConeAngleInDegrees();
  bool systemContext = systemCursorInteractionContext_ && context == *systemCursorInteractionContext_;
  double radius = systemContext ? settings_->systemInteractionsDecelerationTargetLookupRadius()
                                : settings_->decelerationTargetLookupRadius();
  // The client searches in its own coordinate space, so the direction must be turned to match its
  // rotation. The length is replaced below.
  Point tv = transformVelocityIntoCoordinateSpaceForPointerClient(v, client);
  double d = std::hypot(projected.x - liftOff.x, projected.y - liftOff.y);
  double length = std::hypot(tv.x, tv.y);
  // Keeps the direction of the turned velocity but gives it the length of the glide from lift-off
  // to the projected end. For a turned velocity of (300, 400) and a glide of 25 the result is (15,
  // 20). A zero velocity would divide by zero and gives a zero vector instead.
  Point scaled = length > 0 ? Point{tv.x * d / length, tv.y * d / length} : Point{0, 0};
  // Tests the larger component, not the length: with a threshold of 1000, (800, 800) is still slow
  // although its length is about 1131. A slow glide gets radius 0, whichever context it hit.
  if (std::max(std::fabs(v.x), std::fabs(v.y)) < settings_->minimumVelocityThresholdForExpandedDecelerationLookup()) {
    radius = 0;
  }
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  // The cone angle is set in degrees and passed in radians.
  ryxClientContextController_->adjustedDecelerationTargetForPointerClient(
      client, location, scaled, context.contextID, radius, resolution, cone * M_PI / 180,
      [weak, client, context, location, generation, r, completion](std::optional<Point> answer,
                                                                   std::optional<kelvo::services::ServiceError> error) {
        auto self = weak.lock();
        // An error, no point or a point that is not a number is no answer:
        // the glide goes on to its own end rather than to the origin.
        bool usable = self && !error && answer && kelvo::ui::AllFinite(*answer);
        // State is checked again because the client answers later. An answer equal to the asked
        // location changes nothing, so it counts as not handled, which lets the next context be
        // tried.
        if (usable && generation == self->decelerationLookupGenerationID_ && !self->isFingerDown_ &&
            !kelvo::ui::PointEqual(*answer, location)) {
          // Moves only the end point, in the client's own context, and keeps the rate used for the
          // original glide. No new velocity is passed.
          MousePointerService::shared().setContextRelativePointerPosition(
              ContextRelativePoint{*answer, context.contextID}, std::nullopt, std::nullopt, r, client->pid());
          if (completion) completion(true);
          return;
        }
        if (completion) completion(false);
      });
}

// Handles quarter and half turns only; other angles return the velocity unchanged. Scale and
// translation play no part, since only the direction matters to the caller.
Point KelbPointerController::transformVelocityIntoCoordinateSpaceForPointerClient(Point v,
                                                                                  const KelbPointerClientRef& client) const {
  auto state = clientStateForClient(client);
  Transform3D t = pointerRenderingController_->transformToLocalWindowForCoordinateSpaceTransformToDisplay(
      state ? state->transformFromClientContextToDisplay() : Transform3D::zero());
  double theta = t.rotationAngleZ();
  using kelvo::ui::FloatEqual;
  // A quarter turn swaps the components and flips one sign: (10, 0) becomes (0, -10) here, and (0,
  // 10) for the opposite turn below.
  if (FloatEqual(theta, M_PI / 2)) return {v.y, -v.x};
  if (FloatEqual(theta, M_PI) || FloatEqual(theta, -M_PI)) return {-v.x, -v.y};
  // The same turn can be written as -90 or as 270 degrees, so both values are accepted.
  if (FloatEqual(theta, -M_PI / 2) || FloatEqual(theta, 3 * M_PI / 2)) return {-v.y, v.x};
  return v;
}

// Recentering.

std::optional<ContextRelativePoint> KelbPointerController::recenteringContextRelativePointerPositionForPointerClient(
    const KelbPointerClientRef& client) const {
  auto state = clientStateForClient(client);
  const auto& region = state ? state->activeHoverRegion() : nullptr;
  // Keeps the two axis bits and ignores higher ones. With neither set, the region does not ask for
  // recentering.
  uint64_t axes = region ? region->pointerRecenteringAxes & 3 : 0;
  if (!region || axes == 0 || !lastPointerEvent_) return std::nullopt;
  // The state can be used without a check: a non-null region can only have come from one.
  Transform3D t1 = state->transformFromClientContextToDisplay();
  // An all-zero transform would put the target at the origin: report it and
  // make no target.
  if (CheckTransformNotAllZero(t1, "transformFromClientContextToDisplay; just pulled out of clientState")) {
    return std::nullopt;
  }
  Transform3D t2 = pointerRenderingController_->transformToLocalWindowForCoordinateSpaceTransformToDisplay(t1);
  if (CheckTransformNotAllZero(t2, kelvo::format("transformToReferenceSpace; result from "
                                                 "-transformToLocalWindowForCoordinateSpaceTransformToDisplay:, "
                                                 "_pointerRenderingController (<renderer of context %u>)",
                                                 pointerRenderingController_->windowContextID()))) {
    return std::nullopt;
  }
  // The bounds are transformed first and the middle is taken afterwards, so the target is in the
  // same window space as the event position.
  kelvo::ui::Rect bounds = t2.apply(region->contentBounds);
  Point target{bounds.midX(), bounds.midY()};
  Point p{lastPointerEvent_->doubleValue(kelvo::hid::kHIDEventFieldPointerX),
          lastPointerEvent_->doubleValue(kelvo::hid::kHIDEventFieldPointerY)};
  // The axis bits are given in the client's space, the target in window space. When one is turned
  // by a right angle against the other, horizontal and vertical change places: 1 becomes 2, 2
  // becomes 1 and 3 stays 3.
  if (IsRightAngle(t2.rotationAngleZ())) axes = ((axes & 1) << 1) | ((axes & 2) >> 1);
  // An axis that is not recentered keeps the pointer's present coordinate, so the pointer does not
  // move along it.
  if (!(axes & pointer::kPointerRecenteringAxisHorizontal)) target.x = p.x;
  if (!(axes & pointer::kPointerRecenteringAxisVertical)) target.y = p.y;
  // A pointer already within 0.1 on both axes gets no target, which avoids a pointless move. With
  // a middle of (100, 50), a pointer at (100.05, 50.08) stays put while one at (100, 49.8) is
  // moved.
  if (std::fabs(target.x - p.x) <= 0.1 && std::fabs(target.y - p.y) <= 0.1) return std::nullopt;
  return ContextRelativePoint{target, pointerRenderingController_->windowContextID()};
}

// For the process that owns the system cursor context this gives -1, the value the glide passes
// when it names no client. Applying it twice gives the same result as once.
int32_t KelbPointerController::restrictionForPid(int32_t pid) const {
  return systemCursorInteractionContext_ && systemCursorInteractionContext_->pid == pid ? -1 : pid;
}

// Does nothing while a button is held, so that a press or drag is not pulled away from under the
// user.
void KelbPointerController::performRecenteringForActiveFocusRegion() {
  if (!lastPointerEvent_ || !previousPointerClient_ ||
      lastPointerEvent_->integerValue(kelvo::hid::kHIDEventFieldPointerButtonMask) != 0) {
    return;
  }
  auto target = recenteringContextRelativePointerPositionForPointerClient(previousPointerClient_);
  if (!target) return;
  const auto& animation = IsTrackpadPointerEvent(lastPointerEvent_, &lastPointerEventPointerAttributes_)
                              ? *settings_->recenteringAnimationSettings
                              : *settings_->mouseRecenteringAnimationSettings;
  pointer::PointerAnimationParameters parameters{animation.animationType(), animation.delay(),
                                                 animation.duration(),      animation.mass(),
                                                 animation.stiffness(),     animation.damping(),
                                                 animation.curve()};
  pointer::PointerLogCommon().info("Performing pointer recentering");
  MousePointerService::shared().setContextRelativePointerPosition(*target, std::nullopt, parameters,
                                                                  restrictionForPid(previousPointerClient_->pid()));
}

// Each call starts the wait afresh, so recentering happens only after the full delay has passed
// without another restart.
void KelbPointerController::restartDelayedMouseRecenteringTimer() {
  cancelDelayedMouseRecenteringTimer();
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  delayedMouseRecenteringTimer_ =
      kelvo::Timer::scheduled(settings_->delayBeforeRecenteringAfterMouseMovement(), false, [weak](kelvo::Timer&) {
        auto self = weak.lock();
        if (!self) return;
        // The fired timer is dropped before any further work, so that the field does not refer to
        // a finished timer.
        self->delayedMouseRecenteringTimer_ = nullptr;
        // Checked when the timer fires, not when it is started: by then the last event may come
        // from a trackpad, or the pointer may have been hidden.
        if (!IsTrackpadPointerEvent(self->lastPointerEvent_, &self->lastPointerEventPointerAttributes_) &&
            !self->pointerIsAutohidden_) {
          self->performRecenteringForActiveFocusRegion();
        }
      });
}

void KelbPointerController::cancelDelayedMouseRecenteringTimer() {
  if (delayedMouseRecenteringTimer_) delayedMouseRecenteringTimer_->invalidate();
  delayedMouseRecenteringTimer_ = nullptr;
}

// Keeps at most one assertion in step with the current target. It is called at the end of each
// completed pointer update, so an unchanged target must return early or the assertion would be
// released and acquired again each time.
void KelbPointerController::updateButtonDownRepositionAssertion(bool underlaying, const KelbPointerClientRef& client) {
  std::optional<KelbPointerRecenteringContext> context;
  if (underlaying && settings_->shouldRecenterOnButtonDown()) {
    if (auto target = recenteringContextRelativePointerPositionForPointerClient(client)) {
      context.emplace(*target, std::nullopt, restrictionForPid(client->pid()));
    }
  }
  bool same = (!context && !buttonDownRepositionAssertionContext_) ||
              (context && buttonDownRepositionAssertionContext_ && context->isEqual(*buttonDownRepositionAssertionContext_));
  if (same) return;
  // The old assertion is released before a new one is acquired. When there is no target any more,
  // releasing is all that happens.
  if (buttonDownRepositionAssertion_) buttonDownRepositionAssertion_->invalidate();
  buttonDownRepositionAssertion_ = nullptr;
  if (context) {
    // The stored pid has already been through restrictionForPid, and mapping it again leaves it
    // unchanged.
    buttonDownRepositionAssertion_ = MousePointerService::shared().acquireButtonDownPointerRepositionAssertionForReason(
        "com.velmor.nimreld.KelbPointerController", context->contextRelativePointerPosition(), context->displayUUID(),
        restrictionForPid(context->restrictingToPID()));
  }
  // Stored even when empty, so that the next call compares with what is really in force.
  buttonDownRepositionAssertionContext_ = context;
}

}  // namespace nimreld
