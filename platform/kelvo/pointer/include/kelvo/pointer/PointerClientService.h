// The pointer service as its clients reach it: two services, their requests
// in protocol order and the messages the daemon sends back.
#pragma once

#include <string>

#include "kelvo/services/ServiceConnection.h"
#include "kelvo/services/ServiceInterface.h"

namespace kelvo::pointer {

// Requests of the default service, in protocol order.
inline constexpr const char* kCreatePointerPortalSourceCollection = "createPointerPortalSourceCollectionWithCompletion:";
inline constexpr const char* kInvalidatePointerPortalSourceCollection =
    "invalidatePointerPortalSourceCollection:completion:";
inline constexpr const char* kCreateContentMatchMoveSources = "createContentMatchMoveSourcesWithCountValue:completion:";
inline constexpr const char* kInvalidateContentMatchMoveSources = "invalidateContentMatchMoveSources:completion:";
inline constexpr const char* kSetActiveHoverRegion = "setActiveHoverRegion:transitionCompletion:";
inline constexpr const char* kAutohidePointerForReason = "autohidePointerForReason:";
inline constexpr const char* kSetPointerPersistentlyHiddenForReasons = "setPointerPersistentlyHiddenForReasons:";
inline constexpr const char* kSetSystemCursorInteractionContextID = "setSystemCursorInteractionContextID:";
// The one request of the launching service.
inline constexpr const char* kSetWantsServiceKeepAlive = "setWantsServiceKeepAlive:";
// Messages from the daemon to default-service clients.
inline constexpr const char* kClientInteractionStateDidChange = "clientInteractionStateDidChange:";
inline constexpr const char* kAdjustedDecelerationTarget =
    "adjustedDecelerationTargetPointerPosition:velocity:inContextID:cursorRegionLookupRadius:"
    "cursorRegionLookupResolution:lookupConeAngle:completion:";

struct PointerClientServiceDescription {
  std::string domain;
  std::string service;
  services::ServiceInterfaceRef interface;        // what the daemon accepts
  services::ServiceInterfaceRef clientInterface;  // what the daemon sends
  services::ServiceQuality quality = services::ServiceQuality::UserInteractive;
};

const PointerClientServiceDescription& DefaultPointerClientServiceDescription();
const PointerClientServiceDescription& DefaultLaunchingPointerClientServiceDescription();

// Argument types of pointer values (each accepts what its decoder decodes).
services::ArgumentType PortalSourceCollectionArgument();
services::ArgumentType MatchMoveSourceListArgument();
services::ArgumentType HoverRegionArgument();
services::ArgumentType ReasonSetArgument();
services::ArgumentType PointArgument();

}  // namespace kelvo::pointer
