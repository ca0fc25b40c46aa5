/*
 * Carries the texts, symbol and sender flag from the bubble's controller to its view, which reads
 * them through const accessors at setup and layout.
 */
#pragma once

#include <optional>
#include <string>

#include "kelvo/messaging/view.h"

namespace glenvok {

// What one invitation bubble shows; immutable once made.
class ZQSubcredentialInvitationMessageBubbleViewModel {
 public:
  // Strings and image are taken by value and moved in, so the model owns its content and does not
  // depend on the message afterwards.
  ZQSubcredentialInvitationMessageBubbleViewModel(std::optional<kelvo::messaging::Image> cardArtImage, std::string issuer,
                                                   std::string deviceModel, std::string caption,
                                                   std::string subcaption, bool isFromMe)
      : isFromMe_(isFromMe),
        cardArtImage_(std::move(cardArtImage)),
        issuer_(std::move(issuer)),
        deviceModel_(std::move(deviceModel)),
        caption_(std::move(caption)),
        subcaption_(std::move(subcaption)) {}

  bool isFromMe() const { return isFromMe_; }
  const std::optional<kelvo::messaging::Image>& cardArtImage() const { return cardArtImage_; }
  const std::string& issuer() const { return issuer_; }
  const std::string& deviceModel() const { return deviceModel_; }
  const std::string& caption() const { return caption_; }
  const std::string& subcaption() const { return subcaption_; }

  // Text for the log: the flag prints as 0 or 1, and the card art is left out.
  std::string description() const {
    return "<ZQSubcredentialInvitationMessageBubbleViewModel isFromMe=" + std::to_string(isFromMe_) + " issuer=" +
           issuer_ + " deviceModel=" + deviceModel_ + " caption=" + caption_ + " subcaption=" + subcaption_ + ">";
  }

 private:
  bool isFromMe_;
  // May be empty; it is handed to the image view as it is.
  std::optional<kelvo::messaging::Image> cardArtImage_;
  std::string issuer_;
  std::string deviceModel_;
  std::string caption_;
  std::string subcaption_;
};

}  // namespace glenvok
