/*
 * Runs a send as a chain of callbacks that share the private fields. validateMessageForSending
 * keeps the completion and presents a sheet, the sheet's authorisation starts the sharing call,
 * the receipts become stored identifiers, and the sheet's finish decides the answer. Showing a
 * message is a separate path: activation picks a child controller by presentation style, and a tap
 * on its bubble returns through the delegate method.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ZQSubcredentialInvitationMessageBubbleViewController.h"
#include "kelvo/foundation/Value.h"
#include "kelvo/messaging/extension.h"
#include "kelvo/wallet/authentication_context.h"
#include "kelvo/wallet/authorization.h"
#include "kelvo/wallet/contact_resolver.h"
#include "kelvo/wallet/invitation.h"
#include "kelvo/wallet/sharing.h"
#include "kelvo/wallet/sharing_request.h"

namespace glenvok {

// The messaging extension's principal view controller. It draws invitation
// bubbles in transcripts, opens a received invitation in the wallet, and,
// when the user sends an invitation, refuses groups, authorises and sends
// the sharing invitation, and writes the invitation identifiers into the
// message before letting it go.
class ZQSubcredentialInvitationMessagesAppViewController
    : public kelvo::messaging::AppExtensionViewController,
      public ZQSubcredentialInvitationMessageBubbleViewControllerDelegate,
      public kelvo::wallet::PaymentAuthorizationCoordinatorDelegate,
      public kelvo::wallet::PaymentAuthorizationCoordinatorPrivateDelegate {
 public:
  // A send still in progress is answered false: its message is not sent.
  ~ZQSubcredentialInvitationMessagesAppViewController() override;

  std::string className() const override { return "ZQSubcredentialInvitationMessagesAppViewController"; }

  void willBecomeActiveWithConversation(std::shared_ptr<kelvo::messaging::Conversation> conversation) override;
  // Only the offered width counts: 400 gives 300 by 235 and 401 gives 301 by 236, while an offered
  // width of 0 still yields 230 by 189.
  kelvo::messaging::Size contentSizeThatFits(kelvo::messaging::Size size) override;
  // A refusal answers false before returning; otherwise the completion is held until the sheet
  // finishes. Starting another send first answers the held one false.
  void validateMessageForSending(std::shared_ptr<kelvo::messaging::Message> message,
                                 std::shared_ptr<kelvo::messaging::Conversation> conversation,
                                 const std::string& associatedText, std::function<void(bool)> completion) override;

  // The handler may be null. A coordinator other than the current send's gets a failure and starts
  // no sharing.
  void paymentAuthorizationCoordinatorDidAuthorizeContext(kelvo::wallet::PaymentAuthorizationCoordinator& coordinator,
                                                          kelvo::wallet::PaymentAuthorizationHandler handler) override;
  void paymentAuthorizationCoordinatorDidAuthorizePayment(kelvo::wallet::PaymentAuthorizationCoordinator&,
                                                          const kelvo::wallet::Payment&,
                                                          kelvo::wallet::PaymentAuthorizationHandler) override {}
  // Arrives after a cancel as well as after an authorisation, so the answer rests on whether a
  // phone identifier was stored, not on this call.
  void paymentAuthorizationCoordinatorDidFinish(kelvo::wallet::PaymentAuthorizationCoordinator& coordinator) override;

  void subcredentialInvitationMessageBubbleViewControllerDidTapMessage(
      ZQSubcredentialInvitationMessageBubbleViewController& controller,
      const std::shared_ptr<kelvo::wallet::InvitationMessage>& message) override;

  // Stays null until a transcript is activated with a message that carries an invitation.
  std::shared_ptr<ZQSubcredentialInvitationMessageBubbleViewController> messageBubbleViewController;

 private:
  std::shared_ptr<kelvo::messaging::ViewController> viewControllerForPresentationStyle(
      kelvo::messaging::PresentationStyle style, const std::shared_ptr<kelvo::messaging::Conversation>& conversation);
  std::shared_ptr<kelvo::messaging::ViewController> viewControllerForTranscriptPresentationStyleWithConversation(
      const std::shared_ptr<kelvo::messaging::Conversation>& conversation);
  void setContentViewController(const std::shared_ptr<kelvo::messaging::ViewController>& controller);
  // Two recipients already make a group. An empty list does not; it is refused separately as
  // having no recipient.
  static bool isGroupConversation(const kelvo::messaging::Conversation& conversation);
  kelvo::wallet::PeerContactResolver& contactResolver();
  std::string recipientNameForRecipientAddress(const std::string& address);
  void invalidateUserAuth();
  void openSubcredentialInvitation(const kelvo::wallet::InvitationMessage& message);

  // Forgets everything an earlier send left behind.
  void resetSendState();
  // Receipts marked for the watch fill the watch fields and the others the phone fields; a later
  // receipt of the same kind replaces an earlier one.
  void storeReceipts(const std::vector<kelvo::wallet::SharingReceipt>& receipts);
  void completeInvitationMessage();
  // Weak, so that a pending sharing call does not keep the controller alive and its destructor can
  // still answer the send.
  std::weak_ptr<ZQSubcredentialInvitationMessagesAppViewController> weakSelf();

  std::shared_ptr<kelvo::wallet::PaymentAuthorizationCoordinator> authorizationCoordinator_;
  std::shared_ptr<kelvo::wallet::AuthenticationContext> LAContext_;
  std::shared_ptr<kelvo::wallet::SharingRequest> sharingRequest_;
  std::function<void(bool)> authorizationCoordinatorHandler_;
  // Without this value the message is not sent, even when a watch identifier arrived.
  std::optional<std::string> phoneInvitationIdentifier_;
  std::optional<std::string> watchInvitationIdentifier_;
  std::optional<kelvo::UuidBytes> phoneSharingSessionIdentifier_;
  std::optional<kelvo::UuidBytes> watchSharingSessionIdentifier_;
  std::unique_ptr<kelvo::wallet::PeerContactResolver> contactResolver_;
  std::shared_ptr<kelvo::wallet::InvitationMessage> invitationMessage_;
};

}  // namespace glenvok
