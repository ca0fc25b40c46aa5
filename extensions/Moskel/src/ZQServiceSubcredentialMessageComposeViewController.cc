/*
 * Turns a sharing request into an invitation message and reports how its sending ended. The
 * request is archived into the message, the pass library supplies issuer and model for a phone and
 * a watch invitation, and the composer is then presented with the result. The composer answers
 * through its delegate, which dismisses it and passes a yes or no to the presenting process. The
 * controller owns the composer, while the links back to the controller and to the presenter are
 * weak.
 */
#include "ZQServiceSubcredentialMessageComposeViewController.h"

#include <cstdio>

#include "device_model.h"
#include "kelvo/foundation/Archive.h"
#include "kelvo/messaging/message.h"
#include "kelvo/wallet/hex.h"
#include "kelvo/wallet/invitation.h"
#include "kelvo/wallet/log.h"
#include "kelvo/wallet/pass.h"
#include "kelvo/wallet/strings.h"

namespace moskel {

using namespace kelvo::messaging;
namespace wallet = kelvo::wallet;

namespace {

// %g drops trailing zeros, so 390 by 844 becomes "{390, 844}". Two such numbers fit well within
// the 64 bytes.
std::string sizeText(Size size) {
  char text[64];
  std::snprintf(text, sizeof text, "{%g, %g}", size.width, size.height);
  return text;
}

}  // namespace

std::shared_ptr<ZQServiceSubcredentialMessageComposeViewController>
ZQServiceSubcredentialMessageComposeViewController::create() {
  auto controller = std::make_shared<ZQServiceSubcredentialMessageComposeViewController>();
  controller->messageComposeViewController = std::make_shared<MessageComposeViewController>();
  // The delegate can be set only once a shared_ptr owns the controller. It is weak because the
  // controller owns the composer, and a strong pointer back would keep both alive for good.
  controller->messageComposeViewController->messageComposeDelegate =
      std::weak_ptr<MessageComposeViewControllerDelegate>(controller);
  return controller;
}

wallet::InterfaceDescription ZQServiceSubcredentialMessageComposeViewController::exportedInterface() const {
  return wallet::subcredentialMessageComposeServiceInterface();
}

wallet::InterfaceDescription ZQServiceSubcredentialMessageComposeViewController::remoteViewControllerInterface() const {
  return wallet::subcredentialMessageComposeHostInterface();
}

void ZQServiceSubcredentialMessageComposeViewController::setDisplayPropertiesWithScreenSize(Size screenSize,
                                                                                           double scale) {
  wallet::log(wallet::generalLog(), "Setting display properties with screenSize=%{public}@ scale=%.f",
              sizeText(screenSize), scale);
  wallet::setDisplayProperties(screenSize, scale);
}

void ZQServiceSubcredentialMessageComposeViewController::setSharingRequest(
    std::shared_ptr<wallet::SharingRequest> request, std::function<void()> completionHandler) {
  auto invitationMessage = std::make_shared<wallet::InvitationMessage>();

  // The request travels archived, as hexadecimal text; a request that cannot
  // be archived leaves the message without data, and the extension refuses it.
  if (auto archived = request ? kelvo::archive(request->archiveObject()) : std::nullopt) {
    invitationMessage->setDataString(wallet::hexStringFromData(*archived));
  }

  std::optional<std::string> issuer;
  std::optional<std::string> deviceModel;
  // A null request, an unknown pass or one that is not a payment pass leaves issuer and model
  // empty. The message is composed all the same.
  auto pass = request ? wallet::PassLibrary().passWithUniqueID(request->passIdentifier) : nullptr;
  if (auto paymentPass = pass ? pass->paymentPass : nullptr) {
    issuer = paymentPass->organizationName;
    // Without an issuer the prefix is empty, so a description such as "Model X" stays whole.
    deviceModel = deviceModelFromDescription(issuer.value_or(""), paymentPass->localizedDescription);
  }

  const auto phone = wallet::SharingInvitation(issuer, deviceModel, false);
  invitationMessage->setPhoneInvitation(phone);
  // The plain %@ makes the log show the invitation as <private>, unlike the %{public}@ used for
  // the screen size.
  wallet::log(wallet::generalLog(), "Compose message with invitation for phone: %@", phone);
  const auto watch = wallet::SharingInvitation(issuer, deviceModel, true);
  invitationMessage->setWatchInvitation(watch);
  wallet::log(wallet::generalLog(), "Compose message with invitation for watch: %@", watch);

  const TemplateLayout alternate{wallet::credentialString("ZIRERU_NOT_SUPPORTED_BODY"), wallet::walletString("WALLET")};
  invitationMessage->message()->layout = LiveLayout{alternate};

  messageComposeViewController->message = invitationMessage->message();
  presentViewController(messageComposeViewController, true, nullptr);

  // Tells the caller that the composer has been presented, not that anything was sent; the outcome
  // comes later through the proxy. The handler may be empty.
  if (completionHandler) completionHandler();
}

void ZQServiceSubcredentialMessageComposeViewController::messageComposeViewControllerDidFinishWithResult(
    MessageComposeViewController& /*composer*/, MessageComposeResult result) {
  dismissViewControllerAnimated(true, nullptr);
  if (auto proxy = remoteViewControllerProxy_.lock()) {
    // Only Sent counts as true; Cancelled and Failed both become false. If the presenter is
    // already gone, the result is dropped.
    proxy->messageComposeViewControllerDidFinishWithResult(result == MessageComposeResult::Sent);
  }
}

}  // namespace moskel
