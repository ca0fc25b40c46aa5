#pragma once

// The wallet framework's compose interface: a process that wants to send a
// sharing invitation presents the compose view service remotely, hands it a
// sharing request and hears whether the invitation message was sent.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/messaging/geometry.h"
#include "kelvo/wallet/sharing_request.h"

namespace kelvo::wallet {

// A remote interface: its protocol name and the operations it carries.
struct InterfaceDescription {
  std::string protocolName;
  std::vector<std::string> selectors;
  bool operator==(const InterfaceDescription&) const = default;
};

// What the compose service exports, and what the presenting process offers.
InterfaceDescription subcredentialMessageComposeServiceInterface();
InterfaceDescription subcredentialMessageComposeHostInterface();

// The service side: the view service's remote view controller implements it.
class SubcredentialMessageComposeService {
 public:
  virtual ~SubcredentialMessageComposeService() = default;
  virtual InterfaceDescription exportedInterface() const = 0;
  virtual InterfaceDescription remoteViewControllerInterface() const = 0;
  virtual void setDisplayPropertiesWithScreenSize(messaging::Size screenSize, double scale) = 0;
  virtual void setSharingRequest(std::shared_ptr<SharingRequest> request, std::function<void()> completionHandler) = 0;
  // Set by the view service when the presenting process connects.
  virtual void setRemoteViewControllerProxy(std::weak_ptr<class SubcredentialMessageComposeHost> proxy) = 0;
};

// The presenting process's side, reached through the remote view controller
// proxy.
class SubcredentialMessageComposeHost {
 public:
  virtual ~SubcredentialMessageComposeHost() = default;
  virtual void messageComposeViewControllerDidFinishWithResult(bool sent) = 0;
};

// What the compose view service's module gives the platform: the process's
// main (the application shell) and its remote view controllers.
struct SubcredentialMessageComposeViewService {
  static constexpr const char* kModuleInterface = "com.velmor.wallet.SubcredentialMessageComposeViewService/1";

  virtual ~SubcredentialMessageComposeViewService() = default;
  virtual int main(int argc, char** argv) = 0;
  virtual std::shared_ptr<SubcredentialMessageComposeService> makeRemoteViewController() = 0;
};

// The presenting process's side: launches the compose view service of a
// bundle (once per process), makes its remote view controller and connects
// it to the host after checking that both speak the compose interface.
class SubcredentialMessageComposeClient {
 public:
  static std::unique_ptr<SubcredentialMessageComposeClient> connect(
      const std::string& bundlePath, std::weak_ptr<SubcredentialMessageComposeHost> host, std::string* error);

  SubcredentialMessageComposeService& service() { return *service_; }

  explicit SubcredentialMessageComposeClient(std::shared_ptr<SubcredentialMessageComposeService> service)
      : service_(std::move(service)) {}

 private:
  std::shared_ptr<SubcredentialMessageComposeService> service_;
};

// The display properties a view service runs with, set by the service.
struct DisplayProperties {
  messaging::Size screenSize;
  double scale = 0;
};
void setDisplayProperties(messaging::Size screenSize, double scale);
const DisplayProperties& displayProperties();

}  // namespace kelvo::wallet
