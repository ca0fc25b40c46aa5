/*
 * Declares the controller of one bubble and the delegate interface through which it reports taps.
 * The controller owns its message, bubble view and recogniser, but refers to the delegate weakly.
 */
#pragma once

#include <memory>

#include "ZQSubcredentialInvitationMessageBubbleView.h"
#include "kelvo/messaging/view.h"
#include "kelvo/wallet/invitation.h"

namespace glenvok {

// Needed because the delegate's method names the controller before the class is defined.
class ZQSubcredentialInvitationMessageBubbleViewController;

class ZQSubcredentialInvitationMessageBubbleViewControllerDelegate {
 public:
  virtual ~ZQSubcredentialInvitationMessageBubbleViewControllerDelegate() = default;
  virtual void subcredentialInvitationMessageBubbleViewControllerDidTapMessage(
      ZQSubcredentialInvitationMessageBubbleViewController& controller,
      const std::shared_ptr<kelvo::wallet::InvitationMessage>& message) = 0;
};

// Shows one invitation bubble in a transcript and reports a tap on an
// invitation that someone else sent.
class ZQSubcredentialInvitationMessageBubbleViewController : public kelvo::messaging::ViewController {
 public:
  static std::shared_ptr<ZQSubcredentialInvitationMessageBubbleViewController> create(
      std::shared_ptr<kelvo::wallet::InvitationMessage> message,
      std::weak_ptr<ZQSubcredentialInvitationMessageBubbleViewControllerDelegate> delegate, bool isFromMe);

  std::string className() const override { return "ZQSubcredentialInvitationMessageBubbleViewController"; }

  // The tap recogniser's action.
  void didTapMessage();

  // Copied into the view model by create, so a later change would alter the handling of taps but
  // not the layout of the bubble.
  bool isFromMe = false;
  std::shared_ptr<ZQSubcredentialInvitationMessageBubbleView> bubbleView;
  std::shared_ptr<kelvo::wallet::InvitationMessage> message;
  std::shared_ptr<kelvo::messaging::TapGestureRecognizer> tapGestureRecognizer;
  // Weak, because the delegate can be the parent that holds this controller; a strong pointer back
  // could keep both alive.
  std::weak_ptr<ZQSubcredentialInvitationMessageBubbleViewControllerDelegate> delegate;

 protected:
  void viewDidLoad() override;

 private:
  std::shared_ptr<const ZQSubcredentialInvitationMessageBubbleViewModel> viewModelForMessage() const;
};

}  // namespace glenvok
