#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelvo/messaging/composer.h"
#include "kelvo/messaging/messages_app.h"
#include "kelvo/wallet/authorization.h"
#include "kelvo/wallet/compose_interface.h"
#include "kelvo/wallet/sharing_request.h"

namespace kelvo::messaging {

struct InvitationDevicesSetup {
  std::string composeServiceBundle;
  std::string extensionBundle;
  std::string senderAddress = "anna@example.com";
  std::string recipientAddress = "+15550101";
};

// The world an invitation travels through: on the sender's device an app
// that presents the compose view service and the messaging app that sends
// with the messaging extension; on the recipient's device the messaging app
// with the same extension. Every user action runs the queues until nothing
// is left to do.
class InvitationDevices {
 public:
  static std::unique_ptr<InvitationDevices> create(const InvitationDevicesSetup& setup, std::string* error);
  ~InvitationDevices();

  // The presenting app hands the compose service a sharing request.
  void composeInvitation(std::shared_ptr<wallet::SharingRequest> request, Size screenSize, double scale);
  // The composer on the sender's screen, if any.
  std::shared_ptr<MessageComposeViewController> composer() const;
  void userSends(std::vector<std::string> recipients);
  void userCancelsComposer();

  // The payment sheet on the sender's screen, if any.
  std::shared_ptr<wallet::PaymentAuthorizationCoordinator> sheet() const;
  void userAuthorizes();
  void userCancelsSheet();

  // What the presenting app heard from the compose service, in order.
  const std::vector<bool>& composeResults() const;

  MessagesApp& senderDevice() { return *sender_; }
  MessagesApp& recipientDevice() { return *recipient_; }
  const InvitationDevicesSetup& setup() const { return setup_; }

  // The last message sent, drawn on the sender's device; the last message
  // received, drawn on the recipient's.
  TranscriptBubble showOnSender(double offeredWidth);
  TranscriptBubble showOnRecipient(double offeredWidth);

 private:
  struct Presenter;
  InvitationDevices(InvitationDevicesSetup setup, ExtensionFactory extension);

  InvitationDevicesSetup setup_;
  std::shared_ptr<Presenter> presenter_;
  std::unique_ptr<wallet::SubcredentialMessageComposeClient> client_;
  std::unique_ptr<MessagesApp> sender_;
  std::unique_ptr<MessagesApp> recipient_;
};

}  // namespace kelvo::messaging
