// Construction, the pointer event path and the pointer's velocity.
#include "nimreld/KelbPointerController.h"

#include <cmath>

#include "kelvo/hid/HIDTimebase.h"
#include "kelvo/pointer/PointerFramework.h"
#include "kelvo/pointer/PointerShape.h"
#include "kelvo/services/AuditToken.h"

namespace nimreld {

using kelvo::hid::HIDEventRef;
using kelvo::pointer::PointerEventAttributes;
namespace pointer = kelvo::pointer;

namespace {

uint64_t ButtonMask(const HIDEventRef& event) {
  return event ? static_cast<uint64_t>(event->integerValue(kelvo::hid::kHIDEventFieldPointerButtonMask)) : 0;
}

}  // namespace

bool IsTrackpadPointerEvent(const HIDEventRef& event, const PointerEventAttributes* attributes) {
  PointerEventAttributes own = attributes ? *attributes : pointer::PointerEventAttributesForEvent(event);
  return own.source == pointer::kPointerEventSourceTrackpad;
}

KelbPointerController::KelbPointerController(kelvo::ui::Screen& screen,
                                             std::shared_ptr<KelbPointerEventStreamProviding> provider,
                                             std::shared_ptr<KelbPointerRendering> renderer,
                                             std::shared_ptr<KelbSystemPointerPortalRendering> portalRenderer)
    : pointerEventStreamProvider_(std::move(provider)),
      pointerRenderingController_(std::move(renderer)),
      screen_(screen),
      systemPointerPortalRenderer_(std::move(portalRenderer)) {}

std::shared_ptr<KelbPointerController> KelbPointerController::make(
    kelvo::ui::Screen& screen, std::shared_ptr<KelbPointerEventStreamProviding> provider,
    std::shared_ptr<KelbPointerRendering> renderer, std::shared_ptr<KelbSystemPointerPortalRendering> portalRenderer) {
  std::shared_ptr<KelbPointerController> controller(
      new KelbPointerController(screen, std::move(provider), std::move(renderer), std::move(portalRenderer)));
  controller->construct();
  return controller;
}

void KelbPointerController::construct() {
  pointerEventStreamProvider_->addPointerEventStreamObserver(shared_from_this());
  settings_ = KelbPointerDomain::rootSettings();
  ryxClientContextController_ = KelbRYXClientController::make();
  ryxClientContextController_->setDelegate(weak_from_this());
  systemPointerClient_ =
      std::make_shared<const KelbPointerClient>(MakeUniqueIdentifier(), kelvo::services::CurrentProcessAuditToken());

  auto collection = pointerRenderingController_->createPointerPortalSourceCollectionForClient(systemPointerClient_);
  auto systemRegion = std::make_shared<pointer::MutablePointerHoverRegion>();
  systemRegion->pointerPortalSourceCollection = collection;
  systemRegion->pointerShape = pointer::PointerShape::systemShape();
  systemRegion->pointerVisualIntensity = pointer::PointerVisualIntensityForLuminance(0, 1);
  systemRegion->shouldPointerUnderlayContent = false;

  auto state = std::make_shared<KelbPointerControllerClientState>();
  state->setActiveHoverRegion(systemRegion);
  state->setTransformFromClientContextToDisplay(kelvo::ui::IntegralRotation(-screen_.rotation)
                                                    .concat(kelvo::ui::Transform3D::scale(screen_.scale, screen_.scale)));
  pointerClientToClientStateMap_[systemPointerClient_.get()] = {systemPointerClient_, state};

  systemPointerPortalRenderer_->setSystemPointerPortalSourceCollection(collection);
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  systemPointerPortalRenderer_->setLumaChangedHandlerBlock([weak](int64_t level) {
    if (auto self = weak.lock()) self->handleLumaChange(level);
  });

  auto& mouse = pointer::MousePointerService::shared();
  globalDevicePreferencesObservationAssertion_ = mouse.addGlobalDevicePreferencesObserver(weak_from_this());
  globalDevicePreferences_ = mouse.globalDevicePreferences();

  accessibilityObservation_ = kelvo::NotificationCenter::defaultCenter().addObserver(
      kelvo::ui::kAccessibilityPointerSizeDidChangeNotification,
      [weak](const kelvo::Notification&) {
        if (auto self = weak.lock()) self->handleAccessibilityPointerSizePreferencesDidChange();
      });
}

KelbPointerController::~KelbPointerController() {
  if (pointerEventStreamProvider_) pointerEventStreamProvider_->removePointerEventStreamObserver(this);
  if (buttonDownRepositionAssertion_) buttonDownRepositionAssertion_->invalidate();
  if (globalDevicePreferencesObservationAssertion_) globalDevicePreferencesObservationAssertion_->invalidate();
}

void KelbPointerController::mousePointerGlobalDevicePreferencesDidChange(
    const pointer::MousePointerDevicePreferences& preferences) {
  std::weak_ptr<KelbPointerController> weak = weak_from_this();
  kelvo::DispatchQueue::main()->async([weak, preferences] {
    if (auto self = weak.lock()) self->globalDevicePreferences_ = preferences;
  });
}

KelbPointerControllerClientStateRef KelbPointerController::clientStateForClient(
    const KelbPointerClientRef& client) const {
  auto it = pointerClientToClientStateMap_.find(client.get());
  return it == pointerClientToClientStateMap_.end() ? nullptr : it->second.second;
}

KelbPointerControllerClientStateRef KelbPointerController::stateCreatingIfNeeded(const KelbPointerClientRef& client) {
  auto state = clientStateForClient(client);
  if (!state) {
    state = std::make_shared<KelbPointerControllerClientState>();
    pointerClientToClientStateMap_[client.get()] = {client, state};
  }
  return state;
}

void KelbPointerController::handleLumaChange(int64_t level) {
  uint64_t luminance = level == 2 ? 2 : level == 1 ? 1 : 0;
  auto state = clientStateForClient(systemPointerClient_);
  if (!state || !state->activeHoverRegion()) return;
  auto region = std::make_shared<pointer::MutablePointerHoverRegion>(*state->activeHoverRegion());
  region->preferredPointerMaterialLuminance = luminance;
  region->pointerVisualIntensity = pointer::PointerVisualIntensityForLuminance(luminance, 1);
  state->setActiveHoverRegion(region);
  if (previousPointerClient_ == systemPointerClient_) updatePointerWithOptions(0, nullptr);
}

void KelbPointerController::pointerEventStreamProviderDidReceivePointerEvent(KelbPointerEventStreamProviding&,
                                                                             const HIDEventRef& event) {
  HIDEventRef previous = lastPointerEvent_;
  if (event == previous) return;
  PointerEventAttributes previousAttributes = lastPointerEventPointerAttributes_;
  isButtonPressDownTransition_ = ButtonMask(event) != 0 && (!previous || ButtonMask(previous) == 0);

  lastPointerEvent_ = event;
  lastPointerEventPointerAttributes_ = pointer::PointerEventAttributesForEvent(event);
  lastPointerHitTestContexts_ = lastPointerEventPointerAttributes_.hitTestContexts;
  const PointerEventAttributes& attributes = lastPointerEventPointerAttributes_;

  int64_t fingers = attributes.fingerDownCount;
  bool touchUp = false;
  if ((fingers > 0) != isFingerDown_) {
    touchUp = fingers < 1;
    isFingerDown_ = fingers > 0;
  }

  if (!IsTrackpadPointerEvent(event, &attributes)) {
    if (updatePointerVelocityWithPointerParentEvent(event, previous)) {
      restartDelayedMouseRecenteringTimer();
    } else {
      cancelDelayedMouseRecenteringTimer();
    }
  } else {
    int64_t previousFingers = previous ? previousAttributes.fingerDownCount : 0;
    if (fingers > previousFingers) {
      resetPointerVelocity();
    } else if (fingers == previousFingers) {
      updatePointerVelocityWithPointerParentEvent(event, previous);
    } else if (!performDecelerationAnimationWithPointerParentEvent(event, previous) && fingers == 0 &&
               settings_->shouldRecenterAfterLiftingFinger()) {
      performRecenteringForActiveFocusRegion();
    }
    cancelDelayedMouseRecenteringTimer();
  }

  updatePointerHiddenStateForTouchUp(touchUp, isFingerDown_, event, attributes, previous);

  kelvo::ui::Point v =
      touchHistory_.averageTouchVelocityOverTimeDuration(settings_->durationToAverageVelocityForClientInteractionThreshold());
  double speed = std::hypot(v.x / 2, v.y / 2);
  bool high = speed > settings_->velocityThresholdForClientInteraction();
  if (high != hasPointerVelocityCrossedHighThreshold_) {
    hasPointerVelocityCrossedHighThreshold_ = high;
    if (high) {
      auto previousState = previousPointerClient_ ? clientStateForClient(previousPointerClient_) : nullptr;
      if (previousPointerClient_ && previousPointerClient_ != systemPointerClient_ && previousState &&
          previousState->activeHoverRegion()) {
        highVelocityAllowedPointerClient_ = previousPointerClient_;
        highVelocityAllowedHoverRegion_ = previousState->activeHoverRegion();
      }
      invalidateHoverRegionsForAllPointerClientsExcludingPointerClient(highVelocityAllowedPointerClient_,
                                                                       highVelocityAllowedHoverRegion_);
    } else {
      highVelocityAllowedPointerClient_ = nullptr;
      highVelocityAllowedHoverRegion_ = nullptr;
    }
  }

  bool highFrequency = (attributes.options & pointer::kPointerEventOptionHighFrequency) != 0;
  updatePointerWithOptions(highFrequency ? kKelbPointerUpdateOptionHighFrequency : 0, nullptr);
}

void KelbPointerController::pointerEventStreamProviderDidReceiveNonPointerEvent(KelbPointerEventStreamProviding&,
                                                                                const HIDEventRef& event) {
  if (pointerIsAutohidden_ && !delayedPointerUnhideTimer_) return;
  if (event->type() == kelvo::hid::kHIDEventTypeDigitizer) {
    if (lastPointerEventPointerAttributes_.fingerDownCount > 0) return;
    hidePointerForReason("screen digitizer event");
  } else {
    hidePointerForReason("non-pointer event");
  }
}

bool KelbPointerController::updatePointerVelocityWithPointerParentEvent(const HIDEventRef& event,
                                                                        const HIDEventRef& previousEvent) {
  if (!event || !previousEvent) return false;
  kelvo::ui::Point p{event->doubleValue(kelvo::hid::kHIDEventFieldPointerX),
                     event->doubleValue(kelvo::hid::kHIDEventFieldPointerY)};
  kelvo::ui::Point q{previousEvent->doubleValue(kelvo::hid::kHIDEventFieldPointerX),
                     previousEvent->doubleValue(kelvo::hid::kHIDEventFieldPointerY)};
  if (event->timestamp() == previousEvent->timestamp()) return false;
  // A position that is not a number would poison the smoothed velocity for
  // good: such an event moves nothing.
  if (!kelvo::ui::AllFinite(p) || !kelvo::ui::AllFinite(q)) return false;
  double t = HIDTicksToSeconds(event->timestamp());
  double dt = t - HIDTicksToSeconds(previousEvent->timestamp());
  // An event older than the one before it has no velocity to give.
  if (!(dt > 0)) return false;
  // Finite positions may still be too far apart for their difference (1e308
  // after -1e308) or for the speed over a tiny step: such an event moves
  // nothing, so the velocity stays finite.
  kelvo::ui::Point raw{(p.x - q.x) / dt, (p.y - q.y) / dt};
  if (!kelvo::ui::AllFinite(raw)) return false;
  kelvo::ui::Point smoothed = raw;
  if (pointerVelocity_.x != 0 || pointerVelocity_.y != 0) {
    double w = settings_->pointerVelocitySmoothingWeight();
    smoothed = {raw.x * w + pointerVelocity_.x * (1 - w), raw.y * w + pointerVelocity_.y * (1 - w)};
    if (!kelvo::ui::AllFinite(smoothed)) return false;
  }
  pointerVelocity_ = smoothed;
  touchHistory_.updateWithLocation(p, t);
  return !kelvo::ui::PointEqual(p, q);
}

}  // namespace nimreld
