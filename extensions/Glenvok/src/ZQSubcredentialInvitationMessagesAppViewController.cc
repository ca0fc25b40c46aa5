/*
 * Handles both ends of an invitation in the messaging app. For a transcript it wraps the selected
 * message in a bubble controller, and a tap on a received bubble opens the wallet by URL. For
 * sending, validateMessageForSending decodes the sharing request, keeps the completion and
 * presents the payment sheet; authorization then sends the invitation and stores the identifiers
 * from the receipts, and the sheet's finish writes them into the message and answers the
 * completion. The members describe one send at a time, so a new send first runs resetSendState.
 */
#include "ZQSubcredentialInvitationMessagesAppViewController.h"

#include <cmath>

#include "kelvo/contacts/contact_store.h"
#include "kelvo/foundation/Archive.h"
#include "kelvo/foundation/Dispatch.h"
#include "kelvo/urls/url.h"
#include "kelvo/urls/workspace.h"
#include "kelvo/wallet/constants.h"
#include "kelvo/wallet/hex.h"
#include "kelvo/wallet/log.h"
#include "kelvo/wallet/notice.h"
#include "kelvo/wallet/pass.h"
#include "kelvo/wallet/strings.h"

namespace glenvok {

using namespace kelvo::messaging;
namespace wallet = kelvo::wallet;

namespace {

// Log prefix shared by the finish callback and completeInvitationMessage, so that their lines read
// as one step.
constexpr const char* kDidFinishName =
    "-[ZQSubcredentialInvitationMessagesAppViewController paymentAuthorizationCoordinatorDidFinish:]";

// The wallet's services answer on their own queues; the extension's state
// belongs to the main queue.
void runOnMainQueue(kelvo::Block block) { kelvo::DispatchQueue::main()->async(std::move(block)); }

template <typename... Args>
void logLine(std::string_view format, const Args&... args) {
  wallet::log(wallet::credentialLog(), format, args...);
}

// Gives "(a, b)" for two addresses and "()" for none.
std::string addressList(const std::vector<std::string>& addresses) {
  std::string text = "(";
  for (size_t i = 0; i < addresses.size(); ++i) text += (i ? ", " : "") + addresses[i];
  return text + ")";
}

std::string receiptList(const std::vector<wallet::SharingReceipt>& receipts) {
  std::string text = "(";
  for (size_t i = 0; i < receipts.size(); ++i) text += (i ? ", " : "") + receipts[i].description();
  return text + ")";
}

// A system notice that stays up over an unlock and that the menu button may
// dismiss; its answer is not needed.
void showNotice(std::optional<std::string> header, std::string message) {
  wallet::SystemNotice notice;
  notice.doNotDismissOnUnlock = true;
  notice.allowMenuButtonDismissal = true;
  notice.header = std::move(header);
  notice.message = std::move(message);
  notice.defaultButton = wallet::credentialString("SUBCREDENTIAL_MESSAGES_OK_BUTTON");
  wallet::NoticeCenter::shared().present(std::move(notice), nullptr);
}

// The sheet may ask without a handler; then no one waits for the outcome.
void answer(const wallet::PaymentAuthorizationHandler& handler, int64_t status) {
  if (handler) handler({status});
}

}  // namespace

// A send still waiting for its sheet is refused here, so the messaging app is not left without an
// answer. The handler is empty once the send has been answered.
ZQSubcredentialInvitationMessagesAppViewController::~ZQSubcredentialInvitationMessagesAppViewController() {
  if (authorizationCoordinatorHandler_) authorizationCoordinatorHandler_(false);
}

// The controller must already be owned by a shared_ptr, since shared_from_this throws otherwise;
// this rules out calls from the constructor or destructor.
std::weak_ptr<ZQSubcredentialInvitationMessagesAppViewController>
ZQSubcredentialInvitationMessagesAppViewController::weakSelf() {
  return std::static_pointer_cast<ZQSubcredentialInvitationMessagesAppViewController>(shared_from_this());
}

// If no controller comes back, for another presentation style or a message without an invitation,
// the content view is left as it was.
void ZQSubcredentialInvitationMessagesAppViewController::willBecomeActiveWithConversation(
    std::shared_ptr<Conversation> conversation) {
  logLine("Glenvok Extension: Will become active with conversation: %@, recipientAddresses:%@",
          conversation ? conversation->description() : "(null)",
          conversation ? addressList(conversation->recipientAddresses) : "(null)");
  AppExtensionViewController::willBecomeActiveWithConversation(conversation);
  if (auto controller = viewControllerForPresentationStyle(presentationStyle(), conversation)) {
    setContentViewController(controller);
  }
}

std::shared_ptr<ViewController> ZQSubcredentialInvitationMessagesAppViewController::viewControllerForPresentationStyle(
    PresentationStyle style, const std::shared_ptr<Conversation>& conversation) {
  if (style != PresentationStyle::Transcript) {
    logLine("Unhandled presentation style: %lu", static_cast<unsigned long>(style));
    return nullptr;
  }
  return viewControllerForTranscriptPresentationStyleWithConversation(conversation);
}

// Returns null when the conversation, its selected message or the invitation in that message is
// missing, and the caller then presents nothing.
std::shared_ptr<ViewController>
ZQSubcredentialInvitationMessagesAppViewController::viewControllerForTranscriptPresentationStyleWithConversation(
    const std::shared_ptr<Conversation>& conversation) {
  logLine("Create view controller for transcript presentation style in conversation: %@",
          conversation ? conversation->description() : "(null)");
  const auto selected = conversation ? conversation->selectedMessage : nullptr;
  auto invitation = selected ? wallet::InvitationMessage::fromMessage(selected) : nullptr;
  if (!invitation) {
    logLine("Error: Selected message carries no invitation. No bubble shown");
    return nullptr;
  }
  std::weak_ptr<ZQSubcredentialInvitationMessageBubbleViewControllerDelegate> delegate = weakSelf().lock();
  auto bubble = ZQSubcredentialInvitationMessageBubbleViewController::create(invitation, delegate, selected->isFromMe);
  // The bubble's layoutSubviews reads this inset, so it is set before the controller is handed on
  // to be shown.
  bubble->bubbleView->contentInset = balloonMaskEdgeInsets();
  messageBubbleViewController = bubble;
  return bubble;
}

// Adopts the controller as a child: it is added first, its view is then sized and inserted, and
// didMoveToParentViewController closes the sequence. The mask lets the child's view follow later
// size changes.
void ZQSubcredentialInvitationMessagesAppViewController::setContentViewController(
    const std::shared_ptr<ViewController>& controller) {
  if (!controller) return;
  logLine("Present view controller: %@", controller->className());
  addChildViewController(controller);
  auto childView = controller->view();
  childView->setFrame(view()->bounds());
  childView->autoresizingMask = autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight;
  view()->addSubview(childView);
  controller->didMoveToParentViewController(this);
}

Size ZQSubcredentialInvitationMessagesAppViewController::contentSizeThatFits(Size size) {
  // The bubble is three quarters of the offered width and about two thirds
  // as high as wide, plus room for the caption block.
  constexpr double kHeightRatio = static_cast<double>(0.65f);
  // The offered height is not used, and a width of 0, meaning none was offered, falls back to 230.
  const double width = size.width == 0 ? 230 : std::round(size.width * 0.75);
  // An offered width of 400 gives 300 by 235. The ratio goes through float and so lies just under
  // 0.65: for a width of 230 the sum is slightly below 189.5 and rounds to 189, where a plain
  // double 0.65 would give 190.
  return {width, std::round(width * kHeightRatio + 40)};
}

// An empty conversation does not count as a group; validateMessageForSending turns it down later,
// when it needs the recipient.
bool ZQSubcredentialInvitationMessagesAppViewController::isGroupConversation(const Conversation& conversation) {
  return conversation.recipientAddresses.size() > 1;
}

// Brings the controller back to having no send in progress. The handler is taken out of its member
// before it is called, so neither a nested call nor the destructor can answer the same send twice.
void ZQSubcredentialInvitationMessagesAppViewController::resetSendState() {
  // A send that never finished is answered now, so its message is never sent
  // with what this send writes.
  if (auto pending = std::exchange(authorizationCoordinatorHandler_, nullptr)) pending(false);
  if (authorizationCoordinator_) authorizationCoordinator_->dismissWithCompletion(nullptr);
  // With this pointer cleared, a late authorization or finish callback from the old sheet no
  // longer matches the current coordinator.
  authorizationCoordinator_.reset();
  invalidateUserAuth();
  sharingRequest_.reset();
  invitationMessage_.reset();
  phoneInvitationIdentifier_.reset();
  watchInvitationIdentifier_.reset();
  phoneSharingSessionIdentifier_.reset();
  watchSharingSessionIdentifier_.reset();
}

// The completion must be callable and gets one answer per send. The early exits below answer false
// at once; otherwise it is stored and answered when the sheet finishes, when another send begins
// or when the controller is destroyed.
void ZQSubcredentialInvitationMessagesAppViewController::validateMessageForSending(
    std::shared_ptr<Message> message, std::shared_ptr<Conversation> conversation, const std::string& /*associatedText*/,
    std::function<void(bool)> completion) {
  logLine("Validate message for sending and present Prenta sheet");
  resetSendState();

  if (conversation && isGroupConversation(*conversation)) {
    logLine("ZirEru is not available in group conversations");
    showNotice(std::nullopt, wallet::credentialString("SUBCREDENTIAL_MESSAGES_RECIPIENT_INVALID_GROUP"));
    completion(false);
    return;
  }

  // A missing message, a message without an invitation and an invitation without a data string all
  // leave data empty, so they share the one refusal below.
  invitationMessage_ = message ? wallet::InvitationMessage::fromMessage(message) : nullptr;
  std::optional<kelvo::Bytes> data;
  if (invitationMessage_ && invitationMessage_->dataString()) data = wallet::dataFromHexString(*invitationMessage_->dataString());
  if (!data) {
    logLine("Error: Sharing Request Data is nil. Cannot send invitation");
    completion(false);
    return;
  }

  // Only a sharing request (with its credential) is accepted at the root.
  kelvo::ArchiveError archiveError;
  const auto archived = kelvo::unarchive(*data, wallet::SharingRequest::archiveClasses(), &archiveError);
  sharingRequest_ = archived ? wallet::SharingRequest::fromArchiveObject(*archived) : nullptr;
  if (!sharingRequest_) {
    // Two failures meet here: the archive could not be read, in which case archiveError says why,
    // or it was read but its object does not make a sharing request.
    logLine("Error: Sharing Request could not be decoded: %{public}@. Cannot send invitation",
            archived ? std::string("fields of the wrong type") : archiveError.message);
    completion(false);
    return;
  }
  if (!conversation || conversation->recipientAddresses.empty()) {
    logLine("Error: Conversation has no recipient. Cannot send invitation");
    completion(false);
    return;
  }
  // There is exactly one recipient at this point, because groups and empty conversations have been
  // refused.
  const std::string& recipient = conversation->recipientAddresses.front();
  auto pass = wallet::PassLibrary().passWithUniqueID(sharingRequest_->passIdentifier);
  // A pass that is not in the library leaves this null rather than ending the send here; the
  // refusal comes below if no coordinator can be made.
  sharingRequest_->pass = pass ? pass->paymentPass : nullptr;
  sharingRequest_->recipientIdentifier = recipient;
  sharingRequest_->recipientName = recipientNameForRecipientAddress(recipient);

  auto paymentRequest = wallet::PaymentRequest::forSharingRequest(*sharingRequest_);
  // One context serves the whole send: its externalized form goes to the payment request here and
  // to sendSharingInvitation after authorization, so the service gets the context the sheet was
  // given.
  LAContext_ = std::make_shared<wallet::AuthenticationContext>();
  if (paymentRequest) paymentRequest->externalizedAuthenticationContext = LAContext_->externalizedContext();

  authorizationCoordinator_ = wallet::PaymentAuthorizationCoordinator::create(paymentRequest);
  if (!authorizationCoordinator_) {
    logLine("Error: No authorization for the pass of the sharing request. Cannot send invitation");
    // No sheet will appear to finish this send, so the new context is ended here.
    invalidateUserAuth();
    completion(false);
    return;
  }
  auto self = weakSelf().lock();
  // The coordinator is owned by this controller, so it gets weak pointers back; strong ones would
  // form a cycle.
  authorizationCoordinator_->setDelegate(std::weak_ptr<wallet::PaymentAuthorizationCoordinatorDelegate>(self));
  authorizationCoordinator_->setPrivateDelegate(
      std::weak_ptr<wallet::PaymentAuthorizationCoordinatorPrivateDelegate>(self));
  // Stored after the last refusal, which still needs the local completion, and before the sheet is
  // presented, so that the finish callback finds it however soon it comes.
  authorizationCoordinatorHandler_ = std::move(completion);
  authorizationCoordinator_->presentWithCompletion(nullptr);
}

// Made on first use and then kept, so a controller that merely shows a bubble does not create a
// contact store.
wallet::PeerContactResolver& ZQSubcredentialInvitationMessagesAppViewController::contactResolver() {
  if (!contactResolver_) {
    contactResolver_ = std::make_unique<wallet::PeerContactResolver>(
        std::make_shared<kelvo::contacts::ContactStore>(), wallet::CounterpartHandleFormatter::requiredContactKeys());
  }
  return *contactResolver_;
}

std::string ZQSubcredentialInvitationMessagesAppViewController::recipientNameForRecipientAddress(
    const std::string& address) {
  return wallet::CounterpartHandleFormatter::redactedDisplayName(address, contactResolver().contactForHandle(address));
}

// The handler is answered on the failure paths too, so the sheet is not left waiting. The chain
// is: send the invitation, pass the receipts to the target device, store the identifiers, report
// success. Both service answers hop to the main queue before they touch the controller.
void ZQSubcredentialInvitationMessagesAppViewController::paymentAuthorizationCoordinatorDidAuthorizeContext(
    wallet::PaymentAuthorizationCoordinator& coordinator, wallet::PaymentAuthorizationHandler handler) {
  logLine("Got authorization starting to share.");
  // Turns away a sheet that is not the current one, and an authorization that arrives after the
  // request or its context has been cleared.
  if (&coordinator != authorizationCoordinator_.get() || !sharingRequest_ || !LAContext_) {
    answer(handler, wallet::kPaymentAuthorizationStatusFailure);
    return;
  }
  // Copied, because the callback needs it after this method has returned, when sharingRequest_ may
  // have been reset.
  const wallet::Credential credential = sharingRequest_->credential;
  // The services may answer after the extension has closed; a weak pointer lets the controller go
  // in the meantime.
  auto weak = weakSelf();
  // Receipts count only for the send they were asked for: a send that was
  // abandoned or has finished meanwhile stores nothing.
  std::weak_ptr<wallet::PaymentAuthorizationCoordinator> sheet = authorizationCoordinator_;
  // The service answers on its own queue; everything after the answer runs
  // on the main queue, where the rest of the send lives.
  wallet::AccessCredentialManager::shared().sendSharingInvitation(
      *sharingRequest_, LAContext_->externalizedContext(),
      [weak, sheet, handler, credential](std::vector<wallet::SharingReceipt> receipts,
                                         std::optional<wallet::WalletError> error) {
        runOnMainQueue([weak, sheet, handler, credential, receipts = std::move(receipts), error = std::move(error)] {
          auto self = weak.lock();
          if (!self) {
            answer(handler, wallet::kPaymentAuthorizationStatusFailure);
            return;
          }
          // An answer without receipts counts as a failure even when no error is given, since
          // there would be no identifier to put into the message.
          if (error || receipts.empty()) {
            logLine("Sharing failed with error: %@", error ? error->description() : "(null)");
            answer(handler, wallet::kPaymentAuthorizationStatusFailure);
            return;
          }
          logLine("Sharing succeeded with receipts: %@", receiptList(receipts));
          wallet::WebServiceTargetDevice::shared().addSharingReceipts(
              receipts, credential, [weak, sheet, handler, receipts](long result) {
                runOnMainQueue([weak, sheet, handler, receipts, result] {
                  logLine("Added receipts to target device: %ld", result);
                  if (!handler) return;
                  auto self = weak.lock();
                  if (!self || self->authorizationCoordinator_ != sheet.lock()) {
                    handler({wallet::kPaymentAuthorizationStatusFailure});
                    return;
                  }
                  // Must come before the success answer: the sheet may finish as a result, and the
                  // finish callback decides by the stored phone identifier whether the message is
                  // sent.
                  self->storeReceipts(receipts);
                  handler({wallet::kPaymentAuthorizationStatusSuccess});
                });
              });
        });
      });
}

// Identifier and session are taken from the same receipt, so they stay a pair. Of several receipts
// for one kind of device the last wins: phone A, watch B, phone C leaves C for the phone and B for
// the watch.
void ZQSubcredentialInvitationMessagesAppViewController::storeReceipts(
    const std::vector<wallet::SharingReceipt>& receipts) {
  for (const auto& receipt : receipts) {
    if (receipt.forWatch) {
      watchInvitationIdentifier_ = receipt.invitationIdentifier;
      watchSharingSessionIdentifier_ = receipt.sharingSessionIdentifier;
    } else {
      phoneInvitationIdentifier_ = receipt.invitationIdentifier;
      phoneSharingSessionIdentifier_ = receipt.sharingSessionIdentifier;
    }
  }
}

// Runs however the sheet ended. Success is not passed in but read from the stored state: a phone
// identifier means that the invitation went out.
void ZQSubcredentialInvitationMessagesAppViewController::paymentAuthorizationCoordinatorDidFinish(
    wallet::PaymentAuthorizationCoordinator& coordinator) {
  logLine("Authorization did finish");
  coordinator.dismissWithCompletion(nullptr);
  // A sheet of an abandoned send finishing late changes nothing.
  if (&coordinator != authorizationCoordinator_.get()) return;
  invalidateUserAuth();
  // This may release the last owner of the coordinator, so the reference parameter must not be
  // used from here on.
  authorizationCoordinator_.reset();

  // Emptying the member first means that the destructor or a send started from within the
  // completion cannot answer again.
  auto completion = std::exchange(authorizationCoordinatorHandler_, nullptr);
  if (!completion) return;
  // A watch identifier alone is not enough, because openSubcredentialInvitation on the receiving
  // side needs the phone's.
  const bool hasPhoneIdentifier = phoneInvitationIdentifier_.has_value() && invitationMessage_;
  if (hasPhoneIdentifier) {
    // The message is filled in before the completion is answered with true, which allows it to be
    // sent.
    completeInvitationMessage();
  } else {
    logLine("%s: No invitationIdentifier. Message not send", kDidFinishName);
  }
  completion(hasPhoneIdentifier);
}

// Needs invitationMessage_ and phoneInvitationIdentifier_ to be set, as both are dereferenced
// unchecked; the finish callback tests them first.
void ZQSubcredentialInvitationMessagesAppViewController::completeInvitationMessage() {
  logLine("%s: phoneInvitationIdentifier: %@", kDidFinishName, *phoneInvitationIdentifier_);
  // Works on a copy of the existing invitation, so fields such as issuer and device model survive
  // while identifier and session are replaced.
  wallet::SharingInvitation phone = invitationMessage_->phoneInvitation().value_or(wallet::SharingInvitation{});
  phone.identifier = phoneInvitationIdentifier_;
  phone.sharingSessionIdentifier = phoneSharingSessionIdentifier_;
  invitationMessage_->setPhoneInvitation(phone);
  // The watch part is optional: without a watch receipt, the message's watch invitation stays as
  // it was.
  if (watchInvitationIdentifier_) {
    logLine("%s: watchInvitationIdentifier: %@", kDidFinishName, *watchInvitationIdentifier_);
    wallet::SharingInvitation watch =
        invitationMessage_->watchInvitation().value_or(wallet::SharingInvitation(std::nullopt, std::nullopt, true));
    watch.identifier = watchInvitationIdentifier_;
    watch.sharingSessionIdentifier = watchSharingSessionIdentifier_;
    invitationMessage_->setWatchInvitation(watch);
  }
  invitationMessage_->setStatus(0);
  // Drops the encoded sharing request that validateMessageForSending read; the identifiers written
  // above now stand for the invitation.
  invitationMessage_->setDataString(std::nullopt);
}

// Can be called repeatedly, as a second call finds no context. Clearing the pointer also makes a
// later authorization callback fail its check.
void ZQSubcredentialInvitationMessagesAppViewController::invalidateUserAuth() {
  if (LAContext_) LAContext_->invalidate();
  LAContext_.reset();
}

// Reached for received invitations, since the bubble's controller holds back taps on own messages.
void ZQSubcredentialInvitationMessagesAppViewController::subcredentialInvitationMessageBubbleViewControllerDidTapMessage(
    ZQSubcredentialInvitationMessageBubbleViewController& controller,
    const std::shared_ptr<wallet::InvitationMessage>& message) {
  logLine("Subcredential invitation message view controller: %@ did tap message: %@", controller.className(),
          message ? message->description() : "(null)");
  if (message) openSubcredentialInvitation(*message);
}

// Opening needs a phone identifier and a device that can add such a pass; the watch identifier is
// an extra. With phone P and watch W the URL carries both as query items, with P alone just one,
// and with W alone the notice is shown.
void ZQSubcredentialInvitationMessagesAppViewController::openSubcredentialInvitation(
    const wallet::InvitationMessage& message) {
  const bool canOpen =
      wallet::PassLibrary().canAddSecureElementPass(wallet::SecureElementPassConfiguration::defaultCarKeyConfiguration());
  const auto& phone = message.phoneInvitation();
  const auto& watch = message.watchInvitation();
  // An absent invitation and an invitation without an identifier both end up as nullopt, so the
  // test below covers the two cases.
  const std::optional<std::string> phoneIdentifier = phone ? phone->identifier : std::nullopt;
  const std::optional<std::string> watchIdentifier = watch ? watch->identifier : std::nullopt;

  if (phoneIdentifier && canOpen) {
    logLine("Open subcredential invitation with phoneInvitationIdentifier: %@", *phoneIdentifier);
    kelvo::urls::URLComponents url{wallet::kWalletURLScheme, wallet::kInvitationActionRoute, "/",
                                   {{wallet::kInvitationIdentifierParameter, *phoneIdentifier}}};
    if (watchIdentifier) {
      logLine("Open subcredential invitation with watchInvitationIdentifier: %@", *watchIdentifier);
      url.queryItems.emplace_back(wallet::kInvitationRemoteIdentifierParameter, *watchIdentifier);
    }
    kelvo::urls::ApplicationWorkspace::defaultWorkspace().openSensitiveURL(url.string(), {});
    return;
  }
  // The user sees the same notice for both causes; the log line tells a missing identifier from a
  // device that cannot add the pass.
  logLine("Fail to open subcredential invitation with phoneInvitationIdentifier: %@, canOpen: %d",
          phoneIdentifier.value_or("(null)"), canOpen);
  showNotice(wallet::credentialString("ZIRERU_NOT_SUPPORTED_TITLE"), wallet::credentialString("ZIRERU_NOT_SUPPORTED_BODY"));
}

}  // namespace glenvok
