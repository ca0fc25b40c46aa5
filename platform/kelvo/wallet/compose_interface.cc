/*
 * Connects a presenting process to the compose view service in a bundle and holds the display
 * properties that service runs with. Connecting loads the module, launches its application if none
 * exists, makes a remote view controller and hands it the host only after both interface
 * descriptions match. Each failure returns null.
 */
#include "kelvo/wallet/compose_interface.h"

#include "kelvo/foundation/Module.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/messaging/application.h"

namespace kelvo::wallet {

namespace {

DisplayProperties& current() {
  static DisplayProperties properties;
  return properties;
}

const bool kResetsWithRuntime = (OnRuntimeReset([] { current() = {}; }), true);

}  // namespace

InterfaceDescription subcredentialMessageComposeServiceInterface() {
  // Descriptions are compared with ==, so the protocol name, the selectors and their order must
  // all equal what the service reports.
  return {"SubcredentialMessageComposeServiceProtocol",
          {"setDisplayPropertiesWithScreenSize:scale:", "setSharingRequest:completionHandler:"}};
}

InterfaceDescription subcredentialMessageComposeHostInterface() {
  return {"SubcredentialMessageComposeHostProtocol", {"messageComposeViewControllerDidFinishWithResult:"}};
}

std::unique_ptr<SubcredentialMessageComposeClient> SubcredentialMessageComposeClient::connect(
    const std::string& bundlePath, std::weak_ptr<SubcredentialMessageComposeHost> host, std::string* error) {
  // The error pointer may be null, in which case the reason is dropped.
  const auto fail = [error](std::string why) -> std::unique_ptr<SubcredentialMessageComposeClient> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  auto bundle = Bundle::open(bundlePath, error);
  if (!bundle) return nullptr;
  auto* viewService = LoadPrincipal<SubcredentialMessageComposeViewService>(*bundle, "not a compose view service", error);
  if (!viewService) return nullptr;
  // An existing shared application means the launch has already happened, so later connections
  // skip main and only make another controller.
  if (!messaging::Application::shared()) {
    char name[] = "viewservice";
    // Follows the usual main convention: a writable name, then a null entry that argc does not
    // count.
    char* argv[] = {name, nullptr};
    if (viewService->main(1, argv) != 0) return fail(bundlePath + ": the view service did not launch");
  }
  auto service = viewService->makeRemoteViewController();
  if (!service || service->exportedInterface() != subcredentialMessageComposeServiceInterface() ||
      service->remoteViewControllerInterface() != subcredentialMessageComposeHostInterface()) {
    return fail(bundlePath + ": the remote view controller does not speak the compose interface");
  }
  // The proxy is weak, so the connection does not keep the host alive; the presenting process
  // must.
  service->setRemoteViewControllerProxy(std::move(host));
  return std::make_unique<SubcredentialMessageComposeClient>(std::move(service));
}

void setDisplayProperties(messaging::Size screenSize, double scale) { current() = {screenSize, scale}; }

const DisplayProperties& displayProperties() { return current(); }

}  // namespace kelvo::wallet
