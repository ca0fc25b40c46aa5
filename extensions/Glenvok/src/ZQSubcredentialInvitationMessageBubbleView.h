#pragma once

#include <memory>

#include "ZQSubcredentialInvitationMessageBubbleViewModel.h"
#include "kelvo/messaging/view.h"
#include "kelvo/wallet/invitation.h"

namespace glenvok {

// The invitation bubble: a grey card with the credential symbol and the
// issuer and device model as its two titles, and under the card a caption
// and a subcaption centred in the remaining 58 points.
class ZQSubcredentialInvitationMessageBubbleView : public kelvo::messaging::View {
 public:
  // The message is not kept: the view model holds everything shown.
  ZQSubcredentialInvitationMessageBubbleView(const kelvo::wallet::InvitationMessage& message,
                                             std::shared_ptr<const ZQSubcredentialInvitationMessageBubbleViewModel> viewModel);

  std::shared_ptr<kelvo::messaging::View> cardView;
  std::shared_ptr<kelvo::messaging::ImageView> cardArtImageView;
  std::shared_ptr<kelvo::messaging::Label> leftTitleLabel;
  std::shared_ptr<kelvo::messaging::Label> rightTitleLabel;
  std::shared_ptr<kelvo::messaging::Label> captionLabel;
  std::shared_ptr<kelvo::messaging::Label> subcaptionLabel;
  std::shared_ptr<const ZQSubcredentialInvitationMessageBubbleViewModel> viewModel;
  // The left inset is the messaging app's balloon mask inset.
  kelvo::messaging::EdgeInsets contentInset;

 protected:
  void layoutSubviews() override;

 private:
  void setupBubbleView();
};

}  // namespace glenvok
