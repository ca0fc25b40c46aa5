// The centre of the pointer service: receives every pointer event, tracks
// finger and button transitions and the pointer's velocity, decides when the
// pointer hides and shows, keeps the per-client hover state, and after each
// change builds a new pointer state for the renderer. Everything runs on the
// main queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Notification.h"
#include "kelvo/pointer/MousePointerService.h"
#include "kelvo/pointer/PointerEventAttributes.h"
#include "kelvo/services/KeepAliveTransaction.h"
#include "kelvo/ui/Accessibility.h"
#include "nimreld/KelbPointerControllerClientState.h"
#include "nimreld/KelbPointerEventStreamController.h"
#include "nimreld/KelbPointerRendering.h"
#include "nimreld/KelbPointerSettings.h"
#include "nimreld/KelbPointerState.h"
#include "nimreld/KelbPointerUtilities.h"
#include "nimreld/KelbRYXClientController.h"
#include "nimreld/KelbTouchHistory.h"

namespace nimreld {

inline constexpr const char* kKelbPointerControllerErrorDomain = "KelbPointerControllerErrorDomain";
// A code has meaning only within its domain, so a caller that looks for this one has to compare
// the domain above as well.
inline constexpr int64_t kKelbPointerControllerErrorSuperseded = -5003;
// Clients carry this exact string as a key in their entitlements, with a boolean true as its
// value. Changing the spelling would stop existing clients from matching.
inline constexpr const char* kAutohidePointerEntitlement = "com.velmor.nimrel.autohidePointer";
// Option bits of the controller's pointer update: the pointer moves at the
// display's high frame rate (its renderer animates at high frequency).
inline constexpr uint64_t kKelbPointerUpdateOptionHighFrequency = 1;

// Has to be owned by a shared_ptr, since shared_from_this() throws on an object without one. The
// private constructor leaves make() as the way in.
class KelbPointerController final : public KelbRYXClientControllerDelegate,
                                    public KelbPointerEventStreamProviderObserving,
                                    public kelvo::pointer::MousePointerDevicePreferencesObserver,
                                    public std::enable_shared_from_this<KelbPointerController> {
 public:
  // No shared_ptr owns the object while its constructor runs, so work that needs
  // shared_from_this() can't happen there; construct() is the separate step for it. The screen is
  // kept as a plain reference and must outlive the controller, while the other three are shared.
  static std::shared_ptr<KelbPointerController> make(kelvo::ui::Screen& screen,
                                                     std::shared_ptr<KelbPointerEventStreamProviding> provider,
                                                     std::shared_ptr<KelbPointerRendering> renderer,
                                                     std::shared_ptr<KelbSystemPointerPortalRendering> portalRenderer);
  ~KelbPointerController() override;

  const std::shared_ptr<KelbPointerSettings>& settings() const { return settings_; }
  // Swaps the pointer and nothing more: no timer is restarted and no pointer update is run.
  // settings() returns a reference to this same member, so a caller that needs the old settings
  // afterwards has to copy the shared_ptr first.
  void setSettings(std::shared_ptr<KelbPointerSettings> settings) { settings_ = std::move(settings); }
  const std::shared_ptr<KelbRYXClientController>& clientController() const { return ryxClientContextController_; }
  const KelbPointerClientRef& systemPointerClient() const { return systemPointerClient_; }
  // Being const, this can't add an entry to the client map; stateCreatingIfNeeded is the non-const
  // counterpart for callers that need a state to exist.
  KelbPointerControllerClientStateRef clientStateForClient(const KelbPointerClientRef& client) const;
  const std::optional<kelvo::pointer::HitTestClientContext>& systemCursorInteractionContext() const {
    return systemCursorInteractionContext_;
  }
  // One of two separate hidden flags. The pointer can be hidden by an entitled client while this
  // is false, so code that asks whether the pointer is hidden at all has to look at both.
  bool isPointerAutohidden() const { return pointerIsAutohidden_; }
  bool isPointerHiddenByEntitledClient() const { return pointerHiddenByEntitledClient_; }
  kelvo::ui::Point pointerVelocity() const { return pointerVelocity_; }
  // The last state handed to the renderer.
  const KelbPointerStateRef& pointerState() const { return previousPointerState_; }
  // The queue the layer-transform queries run on (made on first use).
  const kelvo::DispatchQueueRef& transformUpdateQueue() const { return transformUpdateQueue_; }

  // Pointer events.
  void pointerEventStreamProviderDidReceivePointerEvent(KelbPointerEventStreamProviding& provider,
                                                        const kelvo::hid::HIDEventRef& event) override;
  void pointerEventStreamProviderDidReceiveNonPointerEvent(KelbPointerEventStreamProviding& provider,
                                                           const kelvo::hid::HIDEventRef& event) override;

  // The client service's delegate.
  void ryxClientContextControllerDidAddPointerClient(KelbRYXClientController& c,
                                                     const KelbPointerClientRef& client) override;
  // The client map holds a strong reference, and the keep-alive map, previousPointerClient_ and
  // highVelocityAllowedPointerClient_ can hold more. The client object lives until the last of
  // them lets go, even though its connection has ended.
  void ryxClientContextControllerDidRemovePointerClient(KelbRYXClientController& c,
                                                        const KelbPointerClientRef& client) override;
  // The completion is passed by value, so it can be moved into a handler and run after this call
  // has returned. A reference to it or to the other arguments must not be captured for such later
  // work.
  void ryxClientContextControllerDidUpdateHoverRegion(KelbRYXClientController& c,
                                                      const kelvo::pointer::PointerHoverRegionRef& region,
                                                      const KelbPointerClientRef& client,
                                                      ErrorCompletion transitionCompletion) override;
  // An empty result means that no collection was made, so the caller has to check before using it.
  // A collection that was made is handed back, with its client, through the invalidate call below.
  std::optional<kelvo::pointer::PointerPortalSourceCollection>
  ryxClientContextControllerCreatePointerPortalSourceCollection(KelbRYXClientController& c,
                                                                const KelbPointerClientRef& client) override;
  void ryxClientContextControllerInvalidatePointerPortalSourceCollection(
      KelbRYXClientController& c, const kelvo::pointer::PointerPortalSourceCollection& collection,
      const KelbPointerClientRef& client) override;
  // Follows the same pairing as the portal collection: an empty optional is a failure, and a
  // source that was made comes back through the matching invalidate call.
  std::optional<kelvo::pointer::MatchMoveSource> ryxClientContextControllerCreateContentMatchMoveSource(
      KelbRYXClientController& c, const KelbPointerClientRef& client) override;
  void ryxClientContextControllerInvalidateContentMatchMoveSource(KelbRYXClientController& c,
                                                                  const kelvo::pointer::MatchMoveSource& source,
                                                                  const KelbPointerClientRef& client) override;
  void ryxClientContextControllerSetWantsServiceKeepAlive(KelbRYXClientController& c, bool wantsKeepAlive,
                                                          const KelbPointerClientRef& client) override;
  void ryxClientContextControllerAutohidePointerForReason(KelbRYXClientController& c, int64_t reason,
                                                          const KelbPointerClientRef& client) override;
  // Takes a set, so repeated reasons collapse: 1, 1, 2 arrives as {1, 2}. An empty set is a valid
  // argument and holds no reason to stay hidden.
  void ryxClientContextControllerSetPointerPersistentlyHiddenForReasons(
      KelbRYXClientController& c, const std::set<int64_t>& reasons, const KelbPointerClientRef& client) override;
  // The pid is passed apart from the client, so don't assume that it equals client->pid().
  void ryxClientContextControllerDidSetSystemCursorInteractionContextID(KelbRYXClientController& c,
                                                                        uint32_t contextID, int32_t pid,
                                                                        const KelbPointerClientRef& client) override;

  void mousePointerGlobalDevicePreferencesDidChange(
      const kelvo::pointer::MousePointerDevicePreferences& preferences) override;

  // Deceleration: the fraction of velocity kept per millisecond.
  double decelerationRate() const;
  // Lets a late answer be told from a current one: a lookup that carries generation 4 and returns
  // when this reads 5 belongs to an earlier deceleration.
  uint64_t decelerationLookupGenerationID() const { return decelerationLookupGenerationID_; }

  // Velocity.
  bool updatePointerVelocityWithPointerParentEvent(const kelvo::hid::HIDEventRef& event,
                                                   const kelvo::hid::HIDEventRef& previousEvent);
  // Clears the velocity alone. The high-threshold flag, the client and region allowed at high
  // velocity, and the touch history keep their values.
  void resetPointerVelocity() { pointerVelocity_ = {0, 0}; }

 private:
  using ClientStateMap = std::map<const KelbPointerClient*, std::pair<KelbPointerClientRef, KelbPointerControllerClientStateRef>>;

  KelbPointerController(kelvo::ui::Screen& screen, std::shared_ptr<KelbPointerEventStreamProviding> provider,
                        std::shared_ptr<KelbPointerRendering> renderer,
                        std::shared_ptr<KelbSystemPointerPortalRendering> portalRenderer);
  void construct();
  // Not const, because it may add an entry to the client map. Insertion into a std::map leaves
  // existing iterators valid, but a loop already under way may then visit the new entry.
  KelbPointerControllerClientStateRef stateCreatingIfNeeded(const KelbPointerClientRef& client);
  void handleLumaChange(int64_t level);

  // Visibility.
  void hidePointerForReason(const std::string& reason);
  // The reason is text here, unlike the int64_t reasons that clients send, so a client's number
  // has to be turned into a string before it can be passed on.
  void unhidePointerForReason(const std::string& reason);
  void restartAutohideTimer();
  void cancelAutohideTimer();
  void startDelayedUnhideTimer();
  void cancelDelayedUnhideTimer();
  void startProvisionalPromotionTimer();
  void cancelProvisionalPromotionTimer();
  // touchUp is a transition and fingerDown a level. At lift-off they read true and false; on later
  // events with the finger still away, both read false.
  void updatePointerHiddenStateForTouchUp(bool touchUp, bool fingerDown, const kelvo::hid::HIDEventRef& event,
                                          const kelvo::pointer::PointerEventAttributes& attributes,
                                          const kelvo::hid::HIDEventRef& previousEvent);
  void handleAccessibilityPointerSizePreferencesDidChange();
  void updatePointerHiddenByEntitledClients();
  // Takes no client, so it has only members to go by, such as the keep-alive map and transaction_.
  // The map has to be changed before this is called, or the decision rests on the old wishes.
  void updateServiceKeepAlive();

  // Clients and regions.
  void getTransformForHoverRegion(const kelvo::pointer::PointerHoverRegionRef& region,
                                  std::function<void(kelvo::ui::Transform3D)> completion);
  void setShouldPeriodicallyRefreshClientTransform(bool refresh);
  void beginPeriodicClientTransformRefreshTimer();
  void handlePeriodicRefreshTimerAction();
  void invalidateHoverRegionsForAllPointerClientsExcludingPointerClient(
      const KelbPointerClientRef& client, const kelvo::pointer::PointerHoverRegionRef& region);

  // Deceleration.
  bool performDecelerationAnimationWithPointerParentEvent(const kelvo::hid::HIDEventRef& event,
                                                          const kelvo::hid::HIDEventRef& previousEvent);
  // contexts and locations run in parallel: locations[i] is the point within contexts[i], so both
  // need the same length and order. The three points before them share one type, and the compiler
  // won't notice if projected, liftOff and velocity are swapped.
  void adjustDecelerationTargetForProjectedPosition(kelvo::ui::Point projected, kelvo::ui::Point liftOff,
                                                    kelvo::ui::Point velocity,
                                                    std::vector<kelvo::pointer::HitTestClientContext> contexts,
                                                    std::vector<kelvo::ui::Point> locations, uint64_t generation);
  // Handles a single context and answers through the completion, not a return value. A caller with
  // several candidates has to wait for handled before it can tell whether the next one is needed.
  void adjustDecelerationTargetForProjectedPosition(kelvo::ui::Point projected, kelvo::ui::Point liftOff,
                                                    kelvo::ui::Point velocity,
                                                    const kelvo::pointer::HitTestClientContext& context,
                                                    kelvo::ui::Point location, uint64_t generation,
                                                    std::function<void(bool handled)> completion);
  // Returns the converted velocity. The method is const, so pointerVelocity_ itself stays in its
  // original space and must not be mixed with the result.
  kelvo::ui::Point transformVelocityIntoCoordinateSpaceForPointerClient(kelvo::ui::Point velocity,
                                                                        const KelbPointerClientRef& client) const;

  // Recentering.
  std::optional<kelvo::pointer::ContextRelativePoint> recenteringContextRelativePointerPositionForPointerClient(
      const KelbPointerClientRef& client) const;
  void performRecenteringForActiveFocusRegion();
  void restartDelayedMouseRecenteringTimer();
  void cancelDelayedMouseRecenteringTimer();
  int32_t restrictionForPid(int32_t pid) const;
  void updateButtonDownRepositionAssertion(bool underlaying, const KelbPointerClientRef& client);

  // The update.
  void updatePointerWithOptions(uint64_t options, KelbPointerStateUpdateHandlerCollectionRef handlers);
  // The handler collection comes in by non-const reference, so the caller's pointer itself may be
  // replaced, for example when it was null. The caller has to go on with the same variable and not
  // a copy taken earlier.
  void deferMaterialChanges(KelbPointerStateUpdateHandlerCollectionRef& handlers);
  // Returned by value as a shared reference, so the client stays alive for the rest of an update
  // even if it is dropped from the maps meanwhile.
  KelbPointerClientRef owningClient();
  // The update's steps: where the pointer is against the owning client's
  // region (the system pointer client is always inside), the region's exit
  // timer, the portal source (true when the pointer underlays the client's
  // content), the material luminance (true when the renderer samples it)
  // and the pressed state with its lock-out.
  int64_t regionHitTest(const KelbPointerClientRef& client, const KelbPointerControllerClientStateRef& state,
                        const kelvo::pointer::PointerHoverRegionRef& region, kelvo::ui::Point position);
  // Needs the value that regionHitTest returned for the same region and position, so the hit test
  // has to come first.
  void trackRegionExit(KelbPointerControllerClientState& state, int64_t hit);
  bool choosePortalSource(KelbMutablePointerState& next, const kelvo::pointer::PointerHoverRegion& region,
                          const kelvo::pointer::PointerHoverRegion& systemRegion, const KelbPointerClientRef& client,
                          KelbPointerStateUpdateHandlerCollectionRef& handlers);
  // underlaying is the result of choosePortalSource, which fixes the order of these two steps.
  bool chooseMaterialLuminance(KelbMutablePointerState& next, const kelvo::pointer::PointerHoverRegion& region,
                               const kelvo::pointer::PointerHoverRegion& systemRegion, bool underlaying);
  // Gets only the state being built, so the button state and the lock-outs it needs come from
  // members.
  void updatePressed(KelbMutablePointerState& next);

  std::shared_ptr<kelvo::services::KeepAliveTransaction> transaction_;
  // Keyed by address, as clients compare by identity. The strong reference in the value keeps the
  // client alive, so its address can't be reused by another client while the entry stands.
  // Iteration follows addresses, not the order of connection.
  ClientStateMap pointerClientToClientStateMap_;
  // No map and an empty map are different states, so test the optional before looking inside. The
  // values hold strong references for the same reason as in the map above.
  std::optional<std::map<const KelbPointerClient*, KelbPointerClientRef>> pointerClientToWantsServiceKeepAliveMap_;
  // This event, its attributes and its hit-test contexts describe one moment. Replacing one
  // without the others would have a position read against the contexts of another event.
  kelvo::hid::HIDEventRef lastPointerEvent_;
  kelvo::pointer::PointerEventAttributes lastPointerEventPointerAttributes_;
  std::vector<kelvo::pointer::HitTestClientContext> lastPointerHitTestContexts_;
  std::shared_ptr<KelbPointerEventStreamProviding> pointerEventStreamProvider_;
  std::shared_ptr<KelbPointerRendering> pointerRenderingController_;
  kelvo::ui::Screen& screen_;
  std::shared_ptr<KelbSystemPointerPortalRendering> systemPointerPortalRenderer_;
  KelbPointerClientRef systemPointerClient_;
  // Layer queries run here while the rest of the controller works on the main queue. The members
  // have no lock, so a query's result has to return to the main queue before it touches them.
  kelvo::DispatchQueueRef transformUpdateQueue_;
  std::shared_ptr<KelbRYXClientController> ryxClientContextController_;
  KelbPointerStateRef previousPointerState_;
  KelbPointerClientRef previousPointerClient_;
  // Goes together with the setter below. A context stored without its setter would not be cleared
  // when the client that set it goes away.
  std::optional<kelvo::pointer::HitTestClientContext> systemCursorInteractionContext_;
  // The client that set the system cursor context: its going away clears it.
  const KelbPointerClient* systemCursorInteractionContextSetter_ = nullptr;
  bool hasPointerVelocityCrossedHighThreshold_ = false;
  // Kept together with the region: a client can change its region, and the client alone would not
  // show which one was allowed.
  KelbPointerClientRef highVelocityAllowedPointerClient_;
  kelvo::pointer::PointerHoverRegionRef highVelocityAllowedHoverRegion_;
  kelvo::ui::Point pointerVelocity_;
  KelbTouchHistory touchHistory_{32};
  kelvo::Observation accessibilityObservation_;
  uint64_t decelerationLookupGenerationID_ = 0;
  kelvo::pointer::InvalidatableRef buttonDownRepositionAssertion_;
  // Records what the assertion above was taken for, so that an update can tell whether the one it
  // holds still fits. The two have to be set and cleared together.
  std::optional<KelbPointerRecenteringContext> buttonDownRepositionAssertionContext_;
  std::optional<kelvo::pointer::MousePointerDevicePreferences> globalDevicePreferences_;
  kelvo::pointer::InvalidatableRef globalDevicePreferencesObservationAssertion_;
  // Each timer has a single slot. Overwriting a slot whose timer is still pending loses the handle
  // needed to cancel it.
  kelvo::TimerRef delayedMouseRecenteringTimer_;
  // Reads like a flag but is a timer, whereas the opposite lock-out,
  // pointerPressedStateIsLockedOut_, is a plain bool. The two can't be tested or reset in the same
  // way.
  kelvo::TimerRef pointerUnpressedStateIsLockedOut_;
  kelvo::TimerRef autohidePointerTimer_;
  kelvo::TimerRef delayedPointerUnhideTimer_;
  kelvo::TimerRef provisionalPromotionTimer_;
  kelvo::TimerRef periodicClientTransformRefreshTimer_;
  bool isFingerDown_ = false;
  // Describes the change in the latest event, unlike isFingerDown_, which is a lasting state. Left
  // set, it would make a held button look newly pressed.
  bool isButtonPressDownTransition_ = false;
  bool pointerIsAutohidden_ = false;
  bool isProvisionallyVisible_ = false;
  bool pointerHiddenByEntitledClient_ = false;
  bool focusedOnItem_ = false;
  bool hasSetupPointerState_ = false;
  // Shares its name with the method, apart from the underscore. The flag outlives a single update,
  // while the method works on the handlers of the one in progress.
  bool deferMaterialChanges_ = false;
  // Tells that a refresh is under way; the flag below tells that refreshing is wanted. Either can
  // be true without the other.
  bool isPerformingPeriodicClientTransformRefresh_ = false;
  bool shouldPeriodicallyRefreshClientTransform_ = false;
  bool pointerPressedStateIsLockedOut_ = false;
  // Has no initializer here, so it is null until assigned, and settings() would hand out that
  // null.
  std::shared_ptr<KelbPointerSettings> settings_;
};

// The attributes of the event, or those given, are of a trackpad.
bool IsTrackpadPointerEvent(const kelvo::hid::HIDEventRef& event,
                            const kelvo::pointer::PointerEventAttributes* attributes = nullptr);
// Unlike the function above, attributes has no default, so each caller has to choose what to pass.
// The previous event is needed for comparison: a button down in both events is being held, not
// newly pressed.
bool IsDefinitiveInteraction(const kelvo::hid::HIDEventRef& event,
                             const kelvo::pointer::PointerEventAttributes* attributes,
                             const kelvo::hid::HIDEventRef& previousEvent);

}  // namespace nimreld
