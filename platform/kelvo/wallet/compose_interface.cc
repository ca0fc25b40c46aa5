#include "kelvo/wallet/compose_interface.h"

#include "kelvo/foundation/Runtime.h"

namespace kelvo::wallet {

namespace {

DisplayProperties& current() {
  static DisplayProperties properties;
  return properties;
}

const bool kResetsWithRuntime = (OnRuntimeReset([] { current() = {}; }), true);

}  // namespace

InterfaceDescription subcredentialMessageComposeServiceInterface() {
  return {"SubcredentialMessageComposeServiceProtocol",
          {"setDisplayPropertiesWithScreenSize:scale:", "setSharingRequest:completionHandler:"}};
}

InterfaceDescription subcredentialMessageComposeHostInterface() {
  return {"SubcredentialMessageComposeHostProtocol", {"messageComposeViewControllerDidFinishWithResult:"}};
}

void setDisplayProperties(messaging::Size screenSize, double scale) { current() = {screenSize, scale}; }

const DisplayProperties& displayProperties() { return current(); }

}  // namespace kelvo::wallet
