/*
 * Turns an invitation message into a bubble view, installs that view when the controller's own
 * view loads, and passes taps on received invitations to the delegate. The create function sets up
 * the state that viewDidLoad and didTapMessage rely on, so controllers are to be made through it.
 */
#include "ZQSubcredentialInvitationMessageBubbleViewController.h"

#include "kelvo/wallet/constants.h"
#include "kelvo/wallet/log.h"
#include "kelvo/wallet/strings.h"

namespace glenvok {

using namespace kelvo::messaging;
namespace wallet = kelvo::wallet;

// The message must not be null. It and isFromMe are set before the bubble is built, because
// viewModelForMessage reads both.
std::shared_ptr<ZQSubcredentialInvitationMessageBubbleViewController>
ZQSubcredentialInvitationMessageBubbleViewController::create(
    std::shared_ptr<wallet::InvitationMessage> message,
    std::weak_ptr<ZQSubcredentialInvitationMessageBubbleViewControllerDelegate> delegate, bool isFromMe) {
  auto controller = std::make_shared<ZQSubcredentialInvitationMessageBubbleViewController>();
  controller->message = std::move(message);
  controller->delegate = std::move(delegate);
  controller->isFromMe = isFromMe;
  controller->bubbleView =
      std::make_shared<ZQSubcredentialInvitationMessageBubbleView>(*controller->message, controller->viewModelForMessage());
  // The recogniser lives in the controller's view, which may outlive it.
  std::weak_ptr<ZQSubcredentialInvitationMessageBubbleViewController> weak = controller;
  // A strong capture would also form a cycle, as the controller owns the recogniser and the
  // recogniser owns this callback.
  controller->tapGestureRecognizer = std::make_shared<TapGestureRecognizer>([weak] {
    if (auto strong = weak.lock()) strong->didTapMessage();
  });
  return controller;
}

// Issuer and device model come from the phone invitation; if it or one of its fields is absent,
// that title is an empty string.
std::shared_ptr<const ZQSubcredentialInvitationMessageBubbleViewModel>
ZQSubcredentialInvitationMessageBubbleViewController::viewModelForMessage() const {
  const Image cardArt{wallet::kInvitationImageName, {56, SymbolWeight::Regular, SymbolScale::Medium}};
  const auto& phone = message->phoneInvitation();
  auto model = std::make_shared<const ZQSubcredentialInvitationMessageBubbleViewModel>(
      cardArt, phone ? phone->issuer.value_or("") : "", phone ? phone->deviceModel.value_or("") : "",
      wallet::credentialString("VIEW_ZIRERU_INVITATION"), wallet::walletString("WALLET"), isFromMe);
  wallet::log(wallet::credentialLog(), "%{public}@: ZQSubcredentialInvitationMessageBubbleViewModel created: %@",
              className(), *model);
  return model;
}

void ZQSubcredentialInvitationMessageBubbleViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->addGestureRecognizer(tapGestureRecognizer);
  // Sets the starting size; the flexible autoresizing mask from setupBubbleView covers later
  // changes.
  bubbleView->setFrame(view()->bounds());
  view()->addSubview(bubbleView);
}

// A tap on an own message is logged but goes no further, and nothing happens once the delegate is
// gone.
void ZQSubcredentialInvitationMessageBubbleViewController::didTapMessage() {
  wallet::log(wallet::credentialLog(), "%{public}@: did tap message: %@, isFromMe: %d", className(), *message,
              isFromMe);
  if (isFromMe) return;
  if (auto target = delegate.lock()) target->subcredentialInvitationMessageBubbleViewControllerDidTapMessage(*this, message);
}

}  // namespace glenvok
