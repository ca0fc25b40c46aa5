/*
 * Describes the connections between a pointer client and the pointer service: names, the methods
 * each side may call, and the kinds of their arguments. The custom argument types reuse the value
 * decoders, so a call's argument is judged by the same code that later reads it. Each description
 * is a function-local static, built on first call and then shared by reference.
 */
#include "kelvo/pointer/PointerClientService.h"

#include "kelvo/pointer/PointerValueCoding.h"

namespace kelvo::pointer {

using services::ArgumentType;
using services::MethodDescription;
using services::ServiceInterface;

// The decoded collection is thrown away; only success counts. An empty dictionary passes, as each
// of the three sources may be missing.
ArgumentType PortalSourceCollectionArgument() {
  return {"pointer portal source collection", [](const Value& v) { return decodePortalSourceCollection(v).has_value(); }};
}

// One bad item fails the whole list; an empty list passes.
ArgumentType MatchMoveSourceListArgument() {
  return {"list of match-move sources", [](const Value& v) { return decodeMatchMoveSources(v).has_value(); }};
}

// Tests form, not numbers: a region holding a NaN passes here, so a receiver still has to call
// hasValidNumbers().
ArgumentType HoverRegionArgument() {
  return {"pointer hover region", [](const Value& v) { return decodeHoverRegion(v).has_value(); }};
}

// An array with a repeat is refused: [3, 5] passes, [3, 3] does not.
ArgumentType ReasonSetArgument() {
  return {"set of reasons", [](const Value& v) { return decodeReasonSet(v).has_value(); }};
}

ArgumentType PointArgument() {
  return {"point", [](const Value& v) { return decodePoint(v).has_value(); }};
}

namespace {

// The interface for calls from the service back to the client; the default description below
// carries it.
services::ServiceInterfaceRef clientInterface() {
  static const auto interface = std::make_shared<const ServiceInterface>(
      "KelbPointerClientInterface",
      std::vector<MethodDescription>{
          {kClientInteractionStateDidChange, {ArgumentType::integer()}, false},
          {kAdjustedDecelerationTarget,
           {PointArgument(), PointArgument(), ArgumentType::unsigned32(), ArgumentType::real(), ArgumentType::real(),
            ArgumentType::real()},
           true, 1},  // the reply: (point or null, error or null)
      });
  return interface;
}

}  // namespace

// Method names and argument lists here have to agree with the code that sends and handles these
// calls. The hover region is the one argument that may be null.
const PointerClientServiceDescription& DefaultPointerClientServiceDescription() {
  static const PointerClientServiceDescription clientService{
      "com.velmor.Nimrel.nimreld",
      "com.velmor.Nimrel.nimreld.default-service",
      std::make_shared<const ServiceInterface>(
          "KelbPointerServiceInterface",
          std::vector<MethodDescription>{
              {kCreatePointerPortalSourceCollection, {}, true, 1},
              {kInvalidatePointerPortalSourceCollection, {PortalSourceCollectionArgument()}, true},
              {kCreateContentMatchMoveSources, {ArgumentType::integer()}, true, 1},
              {kInvalidateContentMatchMoveSources, {MatchMoveSourceListArgument()}, true},
              {kSetActiveHoverRegion, {ArgumentType::orNull(HoverRegionArgument())}, true},
              {kAutohidePointerForReason, {ArgumentType::integer()}, false},
              {kSetPointerPersistentlyHiddenForReasons, {ReasonSetArgument()}, false},
              {kSetSystemCursorInteractionContextID, {ArgumentType::unsigned32()}, false},
          }),
      clientInterface(),
      services::ServiceQuality::UserInteractive};
  return clientService;
}

// A separate connection with a single method to the service; its client interface has no methods.
const PointerClientServiceDescription& DefaultLaunchingPointerClientServiceDescription() {
  static const PointerClientServiceDescription clientService{
      "com.velmor.Nimrel.nimreld-launching",
      "com.velmor.Nimrel.nimreld.default-service-launching",
      std::make_shared<const ServiceInterface>(
          "KelbPointerLaunchingServiceInterface",
          std::vector<MethodDescription>{{kSetWantsServiceKeepAlive, {ArgumentType::boolean()}, false}}),
      std::make_shared<const ServiceInterface>("KelbPointerLaunchingClientInterface", std::vector<MethodDescription>{}),
      services::ServiceQuality::UserInteractive};
  return clientService;
}

}  // namespace kelvo::pointer
