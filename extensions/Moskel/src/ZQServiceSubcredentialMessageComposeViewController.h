/*
 * Declares the controller that stands between the presenting process and the system composer.
 * Calls from the presenter arrive through the service interface, and the composer's result arrives
 * through the delegate interface. The presenter sets its proxy and then a sharing request; without
 * a live proxy the result goes nowhere.
 */
#pragma once

#include <functional>
#include <memory>

#include "kelvo/messaging/composer.h"
#include "kelvo/messaging/view.h"
#include "kelvo/wallet/compose_interface.h"

namespace moskel {

// A mask with one bit per orientation: portrait is bit 1, so its value is 2.
enum InterfaceOrientationMask : unsigned long { kInterfaceOrientationMaskPortrait = 1ul << 1 };

// The compose service's remote view controller: it turns a sharing request
// into an invitation message, puts the message into the system composer and
// presents it, and tells the presenting process whether it was sent.
class ZQServiceSubcredentialMessageComposeViewController
    : public kelvo::messaging::ViewController,
      public kelvo::wallet::SubcredentialMessageComposeService,
      public kelvo::messaging::MessageComposeViewControllerDelegate {
 public:
  // Use this instead of constructing directly, which would leave the composer null and
  // setSharingRequest without anything to present.
  static std::shared_ptr<ZQServiceSubcredentialMessageComposeViewController> create();

  std::string className() const override { return "ZQServiceSubcredentialMessageComposeViewController"; }

  kelvo::wallet::InterfaceDescription exportedInterface() const override;
  kelvo::wallet::InterfaceDescription remoteViewControllerInterface() const override;
  void setDisplayPropertiesWithScreenSize(kelvo::messaging::Size screenSize, double scale) override;
  void setSharingRequest(std::shared_ptr<kelvo::wallet::SharingRequest> request,
                         std::function<void()> completionHandler) override;

  void messageComposeViewControllerDidFinishWithResult(kelvo::messaging::MessageComposeViewController& composer,
                                                       kelvo::messaging::MessageComposeResult result) override;

  bool shouldAutorotate() const { return true; }
  unsigned long supportedInterfaceOrientations() const { return kInterfaceOrientationMaskPortrait; }

  void setRemoteViewControllerProxy(std::weak_ptr<kelvo::wallet::SubcredentialMessageComposeHost> proxy) override {
    remoteViewControllerProxy_ = std::move(proxy);
  }

  // Made once by create() and reused: each sharing request replaces its message.
  std::shared_ptr<kelvo::messaging::MessageComposeViewController> messageComposeViewController;

 private:
  // Weak, so the controller does not keep the presenter alive; it is locked for each report.
  std::weak_ptr<kelvo::wallet::SubcredentialMessageComposeHost> remoteViewControllerProxy_;
};

}  // namespace moskel
