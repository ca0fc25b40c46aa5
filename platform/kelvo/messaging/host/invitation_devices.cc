/*
 * Runs both ends of an invitation in one process: a presenting app and a sender's messaging app on
 * one side, a recipient's messaging app on the other. create() loads the extension, builds both
 * apps from it and then connects the compose service. The user actions act on whatever composer or
 * sheet is on screen, do nothing to it if there is none, and then drain the queues, so results can
 * be read as soon as a call returns.
 */
#include "invitation_devices.h"

#include "kelvo/foundation/Dispatch.h"

namespace kelvo::messaging {

struct InvitationDevices::Presenter : wallet::SubcredentialMessageComposeHost {
  std::vector<bool> results;
  // Results are appended and not cleared here, so a second composition adds to the list.
  void messageComposeViewControllerDidFinishWithResult(bool sent) override { results.push_back(sent); }
};

InvitationDevices::InvitationDevices(InvitationDevicesSetup setup, ExtensionFactory extension)
    : setup_(std::move(setup)),
      presenter_(std::make_shared<Presenter>()),
      sender_(std::make_unique<MessagesApp>(setup_.senderAddress, extension)),
      recipient_(std::make_unique<MessagesApp>(setup_.recipientAddress, extension)) {
  // The composer sends through MessagesApp::current(), so the sender's app has to be the current
  // one.
  MessagesApp::setCurrent(sender_.get());
}

InvitationDevices::~InvitationDevices() = default;

std::unique_ptr<InvitationDevices> InvitationDevices::create(const InvitationDevicesSetup& setup, std::string* error) {
  auto extension = MessagesApp::loadExtension(setup.extensionBundle, error);
  if (!extension) return nullptr;
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<InvitationDevices> devices(new InvitationDevices(setup, *extension));
  devices->client_ = wallet::SubcredentialMessageComposeClient::connect(setup.composeServiceBundle,
                                                                        devices->presenter_, error);
  if (!devices->client_) return nullptr;
  return devices;
}

void InvitationDevices::composeInvitation(std::shared_ptr<wallet::SharingRequest> request, Size screenSize,
                                          double scale) {
  client_->service().setDisplayPropertiesWithScreenSize(screenSize, scale);
  client_->service().setSharingRequest(std::move(request), nullptr);
  RunUntilIdle();
}

std::shared_ptr<MessageComposeViewController> InvitationDevices::composer() const {
  return MessageComposeViewController::visible();
}

void InvitationDevices::userSends(std::vector<std::string> recipients) {
  if (auto shown = composer()) {
    // Set before the press, because userPressesSend hands the recipients on at once.
    shown->recipients = std::move(recipients);
    shown->userPressesSend();
  }
  RunUntilIdle();
}

void InvitationDevices::userCancelsComposer() {
  if (auto shown = composer()) shown->userCancels();
  RunUntilIdle();
}

std::shared_ptr<wallet::PaymentAuthorizationCoordinator> InvitationDevices::sheet() const {
  return wallet::PaymentAuthorizationCoordinator::presented();
}

void InvitationDevices::userAuthorizes() {
  if (auto shown = sheet()) shown->userAuthorizes();
  RunUntilIdle();
}

void InvitationDevices::userCancelsSheet() {
  if (auto shown = sheet()) shown->userCancels();
  RunUntilIdle();
}

const std::vector<bool>& InvitationDevices::composeResults() const { return presenter_->results; }

TranscriptBubble InvitationDevices::showOnSender(double offeredWidth) {
  // back() on an empty list is undefined, so with nothing sent the caller gets a default bubble.
  if (sender_->sentMessages().empty()) return {};
  // The address passed is the other side's: the recipient's here, the sender's in showOnRecipient.
  return sender_->showInTranscript(sender_->sentMessages().back(), {setup_.recipientAddress}, offeredWidth);
}

TranscriptBubble InvitationDevices::showOnRecipient(double offeredWidth) {
  if (recipient_->inbox().empty()) return {};
  return recipient_->showInTranscript(recipient_->inbox().back(), {setup_.senderAddress}, offeredWidth);
}

}  // namespace kelvo::messaging
